/*
 * Pins down how tag texts become folder and file names and how the library's folders are placed
 * around a root. Most tests are tables: a _data slot fills the rows and the slot of the same name
 * runs once for each. The name rules are checked first on single parts, then again through
 * canonical_album_dir(), which joins cleaned parts under the root. Paths are compared as plain
 * text, so Windows results can be checked on any platform and no folder is created.
 */
#include "app/library_layout.h"

#include <QtTest>

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    // Rows for the call without a flavour. No input here is a device name, so the expected texts
    // do not depend on which flavour is the default.
    void sanitize_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("slash") << "AC/DC"
                               << "ACDC";
        QTest::newRow("colon and question") << "Best of: Live?"
                                            << "Best of Live";
        QTest::newRow("blanks around") << " Live? "
                                       << "Live";
        QTest::newRow("trailing dots") << "Vol. 2..."
                                       << "Vol. 2";
        QTest::newRow("dots alone") << "..."
                                    << "";
        QTest::newRow("blanks alone") << "   "
                                      << "";
        // Dots and blanks at the end go as one run. Removing the dots once and then the blanks
        // once would leave "Name . ." here.
        QTest::newRow("mixed trailing run") << "Name . . ."
                                            << "Name";
        QTest::newRow("leading dot stays") << ".hidden"
                                           << ".hidden";
        // The nine characters Windows forbids in names are dropped, not replaced, so the letters
        // around them close up.
        QTest::newRow("all nine") << "a<>:\"/\\|?*b"
                                  << "ab";
        QTest::newRow("tabs and newlines") << "\tTitle\n"
                                           << "Title";
        QTest::newRow("non-ascii kept")
            << QString::fromUtf8("Björk: 東京") << QString::fromUtf8("Björk 東京");
        // A line break leaves no blank behind, so the two words join.
        QTest::newRow("line breaks inside") << "Side A\r\nSide B"
                                            << "Side ASide B";
        // The text is put together from QChar values because a NUL inside a C string literal would
        // end the string there. 0x01, 0x1f, 0x7f and 0 all go, which leaves "abcd".
        QTest::newRow("C0 controls and DEL")
            << QString("a") + QChar(0x01) + "b" + QChar(0x1f) + "c" + QChar(0x7f) + QChar(0) + "d"
            << "abcd";
    }
    void sanitize() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(sanitize_filename(input), expected);
    }

    // Device names are only made safe in the Windows rules; POSIX keeps them as they are.
    // File names follow the folder names' rules; a stem that sanitizes to nothing is named by
    // the title placeholder, never by its extension alone.
    void file_name_part_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The stem is cleaned apart from the extension: the blanks are not at the end of the whole
        // name, only at the end of "trail".
        QTest::newRow("trailing blanks") << "trail   .mp3"
                                         << "trail.mp3";
        QTest::newRow("invalid characters") << "a<b>c:d\"e|f?g*h.mp3"
                                            << "abcdefgh.mp3";
        // Only the last dot separates the extension, so the stem is "a.b".
        QTest::newRow("dots in the stem kept") << "a.b.mp3"
                                               << "a.b.mp3";
        // The last of the four dots belongs to ".mp3". The stem is then "...", which sanitizes to
        // nothing and gets the placeholder.
        QTest::newRow("stem of dots") << "....mp3"
                                      << "NO_TITLE.mp3";
        QTest::newRow("stem of invalid characters") << "???.m4a"
                                                    << "NO_TITLE.m4a";
        // An e followed by the combining accent U+0301 comes out as the single character U+00E9.
        QTest::newRow("decomposed")
            << QString::fromUtf8("Cafe\xcc\x81.mp3") << QString::fromUtf8("Caf\xc3\xa9.mp3");
    }
    void file_name_part() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // The leading :: is needed: inside the class the plain name finds this slot, which takes
        // no arguments and hides the free function.
        QCOMPARE(::file_name_part(input), expected);
    }

    // Each row holds one input and its result under both flavours. Trimming is common to the two;
    // only the underscore after a device name is particular to Windows.
    void sanitize_device_names_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("posix");
        QTest::newRow("CON") << "CON"
                             << "CON_"
                             << "CON";
        // The device name is the part before the first dot, whatever its case, and the underscore
        // goes right after it. Appended to the end, as in "nul.tar.gz_", it would leave the part
        // before the first dot a device name.
        QTest::newRow("lower case with extension") << "nul.tar.gz"
                                                   << "nul_.tar.gz"
                                                   << "nul.tar.gz";
        QTest::newRow("COM1") << "COM1"
                              << "COM1_"
                              << "COM1";
        // The blank before the dot does not hide the device name. It stays in the result, after
        // the underscore.
        QTest::newRow("LPT9 with blank before extension") << "LPT9 .txt"
                                                          << "LPT9_ .txt"
                                                          << "LPT9 .txt";
        // The dots are trimmed under both flavours, and the "Aux" that remains still counts as a
        // device name on Windows.
        QTest::newRow("AUX with trailing dots") << "Aux..."
                                                << "Aux_"
                                                << "Aux";
        QTest::newRow("PRN") << "prn"
                             << "prn_"
                             << "prn";
        QTest::newRow("not a device: longer") << "CONSOLE"
                                              << "CONSOLE"
                                              << "CONSOLE";
        // COM and LPT are devices with one digit only, so a second digit makes an ordinary name.
        QTest::newRow("not a device: COM10") << "COM10"
                                             << "COM10"
                                             << "COM10";
        QTest::newRow("not a device: inside") << "My CON"
                                              << "My CON"
                                              << "My CON";
        QTest::newRow("trailing blank and dot") << "Live. "
                                                << "Live"
                                                << "Live";
    }
    void sanitize_device_names() {
        QFETCH(QString, input);
        QFETCH(QString, windows);
        QFETCH(QString, posix);
        QCOMPARE(sanitize_filename(input, PathFlavour::Windows), windows);
        QCOMPARE(sanitize_filename(input, PathFlavour::Posix), posix);
    }

    // The limit is inclusive: 240 characters pass and 241 do not.
    void path_limit() {
        QVERIFY(!path_too_long(QString(240, QLatin1Char('a'))));
        QVERIFY(path_too_long(QString(241, QLatin1Char('a'))));
        // Code points, not UTF-16 units: 240 characters outside the BMP still pass.
        QString wide;
        // U+1F3B5 takes two UTF-16 units, so the finished text has a QString size of 480 but only
        // 240 code points. A check on size() would refuse it.
        for (int i = 0; i < 240; ++i) {
            wide += QString::fromUcs4(U"\U0001F3B5", 1);
        }
        QVERIFY(!path_too_long(wide));
        QVERIFY(path_too_long(wide + QLatin1Char('x')));
    }

    // The flavour travels as an int, a type QMetaType already knows, and album_folder() casts it
    // back.
    void album_folder_data() {
        QTest::addColumn<int>("flavour");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("genre");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("expected");
        const int win = int(PathFlavour::Windows);
        const int posix = int(PathFlavour::Posix);
        // An empty genre becomes TO_DO and an empty artist NO_ARTIST, so the levels above the
        // album are always there.
        QTest::newRow("placeholders") << win << "D:\\Music"
                                      << ""
                                      << ""
                                      << "Greatest"
                                      << "D:\\Music\\Library\\TO_DO\\NO_ARTIST\\Greatest";
        // The album has no placeholder: when it is empty the path simply ends at the artist
        // folder.
        QTest::newRow("empty album") << win << "D:\\Music"
                                     << ""
                                     << ""
                                     << ""
                                     << "D:\\Music\\Library\\TO_DO\\NO_ARTIST";
        QTest::newRow("genre sanitizes to nothing") << win << "D:\\Music"
                                                    << "???"
                                                    << "Band"
                                                    << "A"
                                                    << "D:\\Music\\Library\\TO_DO\\Band\\A";
        // An artist of ".." must not become a path step to the parent folder; its dots are trimmed
        // away and NO_ARTIST takes its place. The blank album adds no level.
        QTest::newRow("artist and album sanitize to nothing") << posix << "/m"
                                                              << "Rock"
                                                              << ".."
                                                              << "   "
                                                              << "/m/Library/Rock/NO_ARTIST";
        // The decomposed genre lands in the composed folder name, so two tags that look the same
        // do not end up in two folders.
        QTest::newRow("one folder for either Unicode form")
            << posix << "/m" << QString::fromUtf8("Cafe\xcc\x81") << "Band"
            << "A" << QString::fromUtf8("/m/Library/Caf\xc3\xa9/Band/A");
        // The root already ends in a separator, and no second one is put before "Library".
        QTest::newRow("drive root") << win << "D:\\"
                                    << "Rock"
                                    << "AC/DC"
                                    << "Live?"
                                    << "D:\\Library\\Rock\\ACDC\\Live";
        QTest::newRow("posix") << posix << "/home/u/Music"
                               << "Rock"
                               << "Band"
                               << "Vol. 1..."
                               << "/home/u/Music/Library/Rock/Band/Vol. 1";
        // The device rule applies to each part by itself. "Aux." first loses its dot, and
        // "Lpt1.live" gets the underscore before its own dot.
        QTest::newRow("device names") << win << "D:\\Music"
                                      << "Con"
                                      << "Aux."
                                      << "Lpt1.live"
                                      << "D:\\Music\\Library\\Con_\\Aux_\\Lpt1_.live";
        QTest::newRow("posix device names") << posix << "/m"
                                            << "CON"
                                            << "NUL"
                                            << ""
                                            << "/m/Library/CON/NUL";
        QTest::newRow("posix placeholders") << posix << "/m"
                                            << ""
                                            << ""
                                            << ""
                                            << "/m/Library/TO_DO/NO_ARTIST";
    }
    void album_folder() {
        QFETCH(int, flavour);
        QFETCH(QString, root);
        QFETCH(QString, genre);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, expected);
        QCOMPARE(canonical_album_dir(root, genre, artist, album, PathFlavour(flavour)), expected);
    }

    // The duplicate and recycle folders are the root's text with a suffix, which makes them
    // siblings of the root: "/srv/music" gives "/srv/music_RECYCLE_BIN". A drive root has no
    // sibling, so there they lie inside it. No separator is added, which is why these two take no
    // flavour, while playlists_dir() joins a further level and needs one.
    void derived_folders() {
        QCOMPARE(duplicate_dir("D:\\Music"), QString("D:\\Music_DUPLICATE"));
        QCOMPARE(recycle_dir("D:\\Music"), QString("D:\\Music_RECYCLE_BIN"));
        QCOMPARE(duplicate_dir("D:\\"), QString("D:\\_DUPLICATE"));
        QCOMPARE(recycle_dir("D:\\"), QString("D:\\_RECYCLE_BIN"));
        QCOMPARE(playlists_dir("D:\\Music", PathFlavour::Windows), QString("D:\\Music\\Playlists"));
        QCOMPARE(recycle_dir("/srv/music"), QString("/srv/music_RECYCLE_BIN"));
        QCOMPARE(playlists_dir("/srv/music", PathFlavour::Posix), QString("/srv/music/Playlists"));
    }
};

// The guiless main creates only a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(LayoutTest)
#include "tst_layout.moc"
