/*
 * Feeds raw playlist bytes to M3uReader::parse, flattens the entries to strings and compares them
 * with a table of expected lines. The folder and the path flavour are plain arguments, so Windows
 * rules can be checked on any system and without touching a disk. The last test goes through
 * M3uReader::read instead and expects M3uReadError for a missing file, a folder and a binary file.
 */
#include "playlists/m3u_reader.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each entry as "path|title|artist", or "-|written" for one that names no file here.
QStringList shown(const std::vector<M3uEntry>& entries) {
    QStringList out;
    for (const M3uEntry& e : entries) {
        out << (e.path.isEmpty()
                    ? QStringLiteral("-|") + e.written
                    : e.path + QLatin1Char('|') + e.title + QLatin1Char('|') + e.artist);
    }
    return out;
}

} // namespace

class M3uReaderTest : public QObject {
    Q_OBJECT

private slots:
    // Files as Bramble and other players write them, read on either kind of system.
    void reads_the_lines_other_players_write_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("own mirror, CR LF")
            << QByteArray("#EXTM3U\r\n/m/a.mp3\r\n/m/b.mp3\r\n") << false << "/p"
            << QStringList{"/m/a.mp3||", "/m/b.mp3||"};
        QTest::newRow("BOM, LF, blank lines")
            << QByteArray("\xEF\xBB\xBF#EXTM3U\n\n/m/\xC3\xA9t\xC3\xA9.mp3\n   \n") << false << "/p"
            << QStringList{QString::fromUtf8("/m/\xC3\xA9t\xC3\xA9.mp3||")};
        // Lone CRs end the lines here. Dots are resolved against the folder, so ../up/b.mp3 read
        // in /lists/sub becomes /lists/up/b.mp3.
        QTest::newRow("relative with dots and backslashes")
            << QByteArray("Music\\Rock\\a.mp3\r../up/b.mp3\r./c.mp3\r") << false << "/lists/sub"
            << QStringList{"/lists/sub/Music/Rock/a.mp3||", "/lists/up/b.mp3||",
                           "/lists/sub/c.mp3||"};
        // The comma inside the quoted attribute does not start the title. The text splits at its
        // first " - ", so "Band, The - Song - Live" gives the artist "Band, The" and the title
        // "Song - Live". An EXTINF line serves one path, which leaves none.mp3 without either.
        QTest::newRow("EXTINF with attributes and commas")
            << QByteArray("#EXTM3U\n#EXTINF:215 tvg-name=\"a,b\",Band, The - Song - Live\n"
                          "/m/s.mp3\n#EXTINF:-1,Plain\n/m/p.mp3\n/m/none.mp3\n")
            << false << "/p"
            << QStringList{"/m/s.mp3|Song - Live|Band, The", "/m/p.mp3|Plain|", "/m/none.mp3||"};
        // Under Posix rules a drive letter names nothing here, so that line, like the http
        // address, keeps an empty path and its written text.
        QTest::newRow("addresses and foreign drives")
            << QByteArray("file:///m/x%20y.mp3\nhttp://radio.example/stream\nC:\\Music\\a.mp3\n")
            << false << "/p"
            << QStringList{"/m/x y.mp3||", "-|http://radio.example/stream", "-|C:\\Music\\a.mp3"};
        QTest::newRow("latin-1 .m3u") << QByteArray("/m/caf\xE9.mp3\n") << false << "/p"
                                      << QStringList{QString::fromUtf8("/m/caf\xC3\xA9.mp3||")};
        // The length is given because the text is full of NUL bytes: two for the mark and nine
        // characters of two bytes make 20. The digit 3 is written \x33, since a plain 3 after \0
        // would join the octal escape.
        QTest::newRow("UTF-16 with its mark")
            << QByteArray("\xFF\xFE/\0m\0/\0a\0.\0m\0p\0\x33\0\n\0", 20) << false << "/p"
            << QStringList{"/m/a.mp3||"};
        QTest::newRow("windows: drive, relative, rooted, slashes")
            << QByteArray("D:\\Music\\a.mp3\r\nsub/b.mp3\r\n\\Other\\c.mp3\r\n") << true
            << "E:\\Lists"
            << QStringList{"D:\\Music\\a.mp3||", "E:\\Lists\\sub\\b.mp3||", "E:\\Other\\c.mp3||"};
    }
    void reads_the_lines_other_players_write() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, windows);
        QFETCH(QString, folder);
        QFETCH(QStringList, expected);
        QCOMPARE(shown(M3uReader::parse(bytes, folder,
                                        windows ? PathFlavour::Windows : PathFlavour::Posix)),
                 expected);
    }

    void a_file_that_is_no_playlist_is_refused_in_words() {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(M3uReadError, M3uReader::read(dir.filePath("none.m3u")));
        QVERIFY_THROWS_EXCEPTION(M3uReadError, M3uReader::read(dir.path()));
        QFile binary(dir.filePath("cover.m3u"));
        QVERIFY(binary.open(QIODevice::WriteOnly));
        // The length of 16 keeps the NUL bytes, at which a plain literal would end.
        binary.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        binary.close();
        try {
            M3uReader::read(binary.fileName());
            QFAIL("read");
        } catch (const M3uReadError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QDir::toNativeSeparators(binary.fileName()) + " is not a playlist file.");
        }
    }
};

QTEST_GUILESS_MAIN(M3uReaderTest)
#include "tst_m3u_reader.moc"
