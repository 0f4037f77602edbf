/*
 * Checks that a genre stored as a number or an ID3v2 reference comes out as a name wherever it is
 * shown. One test builds a tagged file, reads it, plans an import from its folder, then writes the
 * values back and reads again, expecting the same name at each stage. The other hands lists of
 * values straight to the conversion, with no file between. Both take their cases from the matching
 * _data method, which Qt Test runs first.
 */
#include "audio/genre_names.h"
#include "audio/tag_io.h"
#include "fileops/import_planner.h"
#include "support/audio_fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// An M4A whose only genre is the numeric item "gnre" (ID3v1 number + 1), as older iTunes
// wrote it: ffmpeg writes a two-letter text genre, whose atom has exactly the size of a gnre
// atom, and the bytes are turned into one.
QString make_m4a_with_numeric_genre(const QString& path, quint16 number_plus_one) {
    // Two letters take as many bytes as the 16-bit number that replaces them, so the atom sizes
    // and the offsets stored elsewhere in the file stay valid.
    fixtures::make_audio(path, {"T", "A", "B", "", "ZZ"}, {"m4a"});
    QByteArray bytes = fixtures::read_bytes(path);
    // The atom's own size stands before its name. Counted from the name, the inner atom's size is
    // at 4, "data" at 8, its type at 12, its locale at 16 and the payload at 20.
    const qsizetype at = bytes.indexOf(QByteArray("\xA9gen", 4));
    if (at < 0 || bytes.mid(at + 8, 4) != "data") {
        return QString();
    }
    bytes.replace(at, 4, "gnre");
    bytes.replace(at + 12, 4, QByteArray(4, '\0')); // data type: implicit (binary)
    // The number is big-endian: 18 becomes the bytes 0x00 0x12 and means ID3v1 genre 17, Rock.
    bytes[at + 20] = static_cast<char>(number_plus_one >> 8);
    bytes[at + 21] = static_cast<char>(number_plus_one & 0xFF);
    return fixtures::write_bytes(path, bytes);
}

} // namespace

// Genres stored as ID3v1 numbers are shown by name, in the tags read, in the import plan
// and after a write of the values read.
class GenreNamesTest : public QObject {
    Q_OBJECT

private slots:
    void numeric_genres_read_as_names_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("(17)") << "mp3"
                              << "(17)"
                              << "Rock";
        QTest::newRow("(17)Rock") << "mp3"
                                  << "(17)Rock"
                                  << "Rock";
        QTest::newRow("(17) refined") << "mp3"
                                      << "(17)Hard Rock"
                                      << "Hard Rock";
        QTest::newRow("bare number") << "mp3"
                                     << "17"
                                     << "Rock";
        QTest::newRow("(0)") << "mp3"
                             << "(0)"
                             << "Blues";
        QTest::newRow("(RX)") << "mp3"
                              << "(RX)"
                              << "Remix";
        QTest::newRow("text stays") << "mp3"
                                    << "Rock 'n' Roll"
                                    << "Rock 'n' Roll";
        // A number without an entry in the list is kept as text, not dropped.
        QTest::newRow("number out of the list stays") << "mp3"
                                                      << "1984"
                                                      << "1984";
        QTest::newRow("mp4 numeric item") << "gnre"
                                          << "18"
                                          << "Rock";
        // Digits in an MP4 text genre are plain text and are not looked up, unlike the bare "17"
        // in an MP3.
        QTest::newRow("mp4 text genre") << "m4a"
                                        << "80"
                                        << "80";
    }
    void numeric_genres_read_as_names() {
        QFETCH(QString, kind);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/src/Album";
        QString file;
        if (kind == "gnre") {
            file = make_m4a_with_numeric_genre(folder + "/01.m4a", stored.toUShort());
            QVERIFY(!file.isEmpty());
        } else {
            file = fixtures::make_audio(folder + "/01." + kind, {"T", "Album", "Ann", "", stored},
                                        {kind});
        }
        QCOMPARE(TagIO::read_basic(file).genre, shown);

        const ImportPlan plan =
            ImportPlanner(dir.path() + "/root").plan_from_sources({dir.path() + "/src"});
        // The size comes first because a failed QCOMPARE returns, which keeps plan[0] from being
        // read on an empty plan.
        QCOMPARE(plan.size(), size_t(1));
        QCOMPARE(plan[0].genre, shown);
        // The name is also a folder of the target, so "(17)" has to give "/Library/Rock/".
        QVERIFY2(plan[0].target_path.contains("/Library/" + shown + "/"),
                 qPrintable(plan[0].target_path));

        // Writing back what was read keeps the genre the user saw.
        const TagSet read = TagIO::read_basic(file);
        TagIO::write_all(file, read.title, read.album, read.artist, read.composer, read.genre);
        QCOMPARE(TagIO::read_basic(file).genre, shown);
    }

    void values_as_taglib_gives_them_data() {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("empty") << QStringList{""} << "";
        QTest::newRow("several texts: the first") << QStringList{"Pop", "Rock"} << "Pop";
        // A number followed by a text is a genre with its refinement, and the refinement wins. Two
        // plain texts, as in the row above, give the first.
        QTest::newRow("number then refinement") << QStringList{"17", "Hard Rock"} << "Hard Rock";
        QTest::newRow("cover") << QStringList{"CR"} << "Cover";
        QTest::newRow("raw reference") << QStringList{"(32)"} << "Classical";
        // In ID3v2 a doubled bracket marks text that begins with a bracket, so this is no
        // reference; it is passed on with both brackets.
        QTest::newRow("escaped bracket stays") << QStringList{"((Live)"} << "((Live)";
        QTest::newRow("not a number") << QStringList{"(abc)"} << "(abc)";
    }
    void values_as_taglib_gives_them() {
        QFETCH(QStringList, values);
        QFETCH(QString, shown);
        QCOMPARE(GenreNames::from_id3_values(values), shown);
    }
};

QTEST_MAIN(GenreNamesTest)
#include "tst_genre_names.moc"
