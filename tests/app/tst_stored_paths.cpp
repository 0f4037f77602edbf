/*
 * Checks how file paths turn from absolute to relative to an application folder and back, and
 * whether one path lies within another. The table tests work on text alone: they build a
 * StoredPaths from a folder and a PathFlavour, so Windows rules can be checked without a Windows
 * disk and the folders named need not exist. Two more tests make real folders and symbolic links
 * in a temporary directory, where the answer depends on what is on disk. Each _data method fills
 * the columns that the method of the same name then fetches by name.
 */
#include "app/app_paths.h"
#include "app/stored_paths.h"

#include <QTemporaryDir>
#include <QtTest>

class StoredPathsTest : public QObject {
    Q_OBJECT

private slots:
    void to_rel_data() {
        // The flavour travels as an int, which a test column takes without registration; to_rel()
        // casts it back to PathFlavour.
        QTest::addColumn<int>("flavour");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const int win = int(PathFlavour::Windows);
        const int posix = int(PathFlavour::Posix);
        const QString app = "D:\\Apps\\Player";
        QTest::newRow("below") << win << app << "D:\\Apps\\Player\\Music\\a.mp3"
                               << "Music\\a.mp3";
        // Windows names compare without regard to case, so the folder still matches; the part
        // below it keeps its own spelling.
        QTest::newRow("letter case") << win << app << "d:\\apps\\player\\Music\\a.mp3"
                                     << "Music\\a.mp3";
        // Two steps up from D:\Apps\Player reach D:\, and the path goes down again from there.
        QTest::newRow("same drive elsewhere") << win << app << "D:\\Songs\\a.mp3"
                                              << "..\\..\\Songs\\a.mp3";
        // No relative path leads from one drive to another, so the input has to stay absolute.
        QTest::newRow("other drive") << win << app << "E:\\Songs\\a.mp3"
                                     << "E:\\Songs\\a.mp3";
        // The folder itself becomes a dot, not an empty string, and to_abs() turns the dot back
        // into the folder.
        QTest::newRow("the folder itself") << win << app << "D:\\Apps\\Player"
                                           << ".";
        // An input that is already relative is only tidied: the doubled separator and the dot step
        // go, and slashes become backslashes.
        QTest::newRow("relative read") << win << app << "Music//./a.mp3"
                                       << "Music\\a.mp3";
        QTest::newRow("slashes") << win << app << "D:/Apps/Player/Music/a.mp3"
                                 << "Music\\a.mp3";
        QTest::newRow("dotdot inside") << win << app << "D:\\Apps\\Player\\x\\..\\a.mp3"
                                       << "a.mp3";
        // A network share has a root of its own, as another drive has, so the path stays absolute.
        QTest::newRow("unc other share") << win << app << "\\\\nas\\music\\a.mp3"
                                         << "\\\\nas\\music\\a.mp3";
        QTest::newRow("posix below") << posix << "/opt/player"
                                     << "/opt/player/Music/a.mp3"
                                     << "Music/a.mp3";
        // On Posix the case counts: /opt/Player is a sibling of /opt/player, so the way there goes
        // one step up.
        QTest::newRow("posix case counts") << posix << "/opt/player"
                                           << "/opt/Player/a.mp3"
                                           << "../Player/a.mp3";
        // Posix has a single root, so even a path that shares no folder with the application gets
        // a relative form.
        QTest::newRow("posix elsewhere") << posix << "/opt/player"
                                         << "/home/u/a.mp3"
                                         << "../../home/u/a.mp3";
        QTest::newRow("posix itself") << posix << "/opt/player"
                                      << "/opt/player"
                                      << ".";
        QTest::newRow("posix relative") << posix << "/opt/player"
                                        << "Music//a.mp3"
                                        << "Music/a.mp3";
        // Quotes, semicolons and spaces are ordinary characters in a file name and must come
        // through unescaped.
        QTest::newRow("posix quotes and sql") << posix << "/opt/player"
                                              << "/opt/player/it's; DROP--/a.mp3"
                                              << "it's; DROP--/a.mp3";
    }
    void to_rel() {
        QFETCH(int, flavour);
        QFETCH(QString, app);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(StoredPaths(app, PathFlavour(flavour)).to_rel(input), expected);
    }

    void to_abs_data() {
        QTest::addColumn<int>("flavour");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const int win = int(PathFlavour::Windows);
        // The reverse of the "same drive elsewhere" row above: both steps up are used up by Apps
        // and Player.
        QTest::newRow("up and over") << win << "D:\\Apps\\Player"
                                     << "..\\..\\Songs\\a.mp3"
                                     << "D:\\Songs\\a.mp3";
        QTest::newRow("absolute unchanged") << win << "D:\\Apps\\Player"
                                            << "E:\\x\\a.mp3"
                                            << "E:\\x\\a.mp3";
        QTest::newRow("below") << win << "D:\\Apps\\Player"
                               << "Music\\a.mp3"
                               << "D:\\Apps\\Player\\Music\\a.mp3";
        QTest::newRow("dot") << win << "D:\\Apps\\Player"
                             << "."
                             << "D:\\Apps\\Player";
    }
    void to_abs() {
        QFETCH(int, flavour);
        QFETCH(QString, app);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(StoredPaths(app, PathFlavour(flavour)).to_abs(input), expected);
    }

    void posix_round_trip_resolves_links() {
        QTemporaryDir tmp;
        const QString real = tmp.path() + "/real";
        QVERIFY(QDir().mkpath(real + "/Music"));
        QVERIFY(QFile::link(real, tmp.path() + "/link"));
        // Without a flavour argument the constructor's default applies; the expectations below use
        // forward slashes.
        const StoredPaths paths(real);
        QCOMPARE(paths.to_rel(real + "/Music/b.mp3"), QString("Music/b.mp3"));
        QCOMPARE(paths.to_abs("Music/b.mp3"), real + "/Music/b.mp3");
        // From real, one step up and through link leads back to real, so the result names the
        // target and not the link.
        QCOMPARE(paths.to_abs("../link/Music"), real + "/Music");
        // Nothing exists at this path, so there is no link to follow, yet the parent step must
        // still be worked out.
        QCOMPARE(paths.to_abs("../absent/x.mp3"), tmp.path() + "/absent/x.mp3");
    }

    void within_data() {
        QTest::addColumn<int>("flavour");
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("expected");
        const int win = int(PathFlavour::Windows);
        const int posix = int(PathFlavour::Posix);
        QTest::newRow("equal") << win << "D:\\Apps"
                               << "d:\\apps" << true;
        QTest::newRow("below") << win << "D:\\Apps\\Player\\Music"
                               << "D:\\Apps\\Player" << true;
        // The text D:\Apps\Player2 begins with D:\Apps\Player, but a match has to end at a
        // separator or at the end of the path.
        QTest::newRow("prefix is not a component") << win << "D:\\Apps\\Player2"
                                                   << "D:\\Apps\\Player" << false;
        QTest::newRow("other drive") << win << "E:\\Apps"
                                     << "D:\\Apps" << false;
        QTest::newRow("posix below") << posix << "/a/b/c"
                                     << "/a/b" << true;
        QTest::newRow("posix case") << posix << "/a/B/c"
                                    << "/a/b" << false;
    }
    void within() {
        QFETCH(int, flavour);
        QFETCH(QString, child);
        QFETCH(QString, parent);
        QFETCH(bool, expected);
        QCOMPARE(path_text_is_within(child, parent, PathFlavour(flavour)), expected);
    }

    void within_on_disk() {
        QTemporaryDir tmp;
        QVERIFY(QDir().mkpath(tmp.path() + "/lib/sub"));
        QVERIFY(QFile::link(tmp.path() + "/lib", tmp.path() + "/alias"));
        // By text alone alias/sub is not below lib; it is only once the link has been followed.
        QVERIFY(path_is_within(tmp.path() + "/alias/sub", tmp.path() + "/lib"));
        // The child need not exist: its last two parts are missing here, and the part that exists
        // decides.
        QVERIFY(path_is_within(tmp.path() + "/lib/not-yet/x", tmp.path() + "/lib"));
        QVERIFY(!path_is_within(tmp.path(), tmp.path() + "/lib"));
    }
};

QTEST_GUILESS_MAIN(StoredPathsTest)
#include "tst_stored_paths.moc"
