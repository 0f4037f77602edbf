/*
 * Runs an installed bramble-cli as a child process while its library folder is out of reach, and
 * judges it by exit status, output and the files it leaves. Each test row starts in a fresh app
 * folder, and commands go through one helper that can switch to an unprivileged user. The main
 * test fills the store, keeps the listings as snapshots, takes the folder away, checks the
 * refusals, then undoes the change and compares with the same snapshots. The other tests cover
 * emptying the library on purpose and commands that must not create settings.
 */
#include "app/root_availability.h"
#include "reconcile/mass_removal.h"
#include "support/audio_fixtures.h"
#include "support/cli_process.h"
#include "support/copied_tracks.h"
#include "support/mirror_check.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

bool running_as_root() {
#if defined(Q_OS_UNIX)
    return getuid() == 0;
#else
    return false;
#endif
}

} // namespace

// bramble-cli while the library folder is away: nothing of the store or its playlists is
// lost, the settings keep naming the folder, and everything is found again once it is back.
class CliRootAwayTest : public QObject {
    Q_OBJECT

    using Result = fixtures::CliResult;

    // One temporary folder serves the whole test object. Rows are kept apart by the randomly
    // numbered base_ below it, so nothing may be written directly into tmp_.
    QTemporaryDir tmp_;
    QString base_;
    QString app_;
    // Set only by the unlistable row when the tests run as root. init() clears it, since a skip or
    // failed check leaves that row early with the flag still on.
    bool as_nobody_ = false;

    Result run(const QStringList& args) {
        static const QStringList nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"};
        return fixtures::run_cli(app_, args, as_nobody_ ? nobody : QStringList());
    }

    // QProcess::execute gives a negative number when the program cannot start or crashes, so a
    // missing tool counts as false too.
    static bool root_cmd(const QString& program, const QStringList& args) {
        return QProcess::execute(program, args) == 0;
    }

    // Both values go into the JSON unescaped, so they must hold no quotes or backslashes.
    void write_settings(const QString& root, const QString& subdir) {
        fixtures::write_bytes(app_ + "/settings.json",
                              QStringLiteral("{\"last_root\": \"%1\", \"library_subdir\": \"%2\"}")
                                  .arg(root, subdir)
                                  .toUtf8());
    }

    // The pattern needs something after "settings.json.", so the settings file itself is not
    // listed; an entry means a second file was put beside it.
    QStringList settings_aside() const {
        return QDir(app_).entryList({"settings.json.*"}, QDir::Files);
    }

private slots:
    void init() {
        base_ = tmp_.path() + "/" + QString::number(QRandomGenerator::global()->generate());
        app_ = base_ + "/app";
        QVERIFY(QDir().mkpath(app_));
        QVERIFY(fixtures::install_cli(app_));
        as_nobody_ = false;
    }

    // The way string picks a branch in three places: setup, going away and coming back. A new row
    // must be handled in each, or the folder stays in place and the expected refusal never comes.
    void root_goes_away_and_comes_back_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("renamed away") << "renamed";
        QTest::newRow("empty mount point") << "empty";
        QTest::newRow("dangling link") << "link";
        QTest::newRow("unlistable") << "unlistable";
        QTest::newRow("settings syntax error") << "settings";
    }
    void root_goes_away_and_comes_back() {
        QFETCH(QString, way);
#if !defined(Q_OS_UNIX)
        if (way == "link" || way == "unlistable") {
            QSKIP("needs POSIX links and modes");
        }
#endif
        const QString target = base_ + "/music";
        // The playlist below uses tracks[7], so this count must be at least eight.
        QStringList tracks = fixtures::copied_tracks(target, MASS_REMOVAL_MIN);
        QString root = target;
        if (way == "link") {
            root = app_ + "/Music";
            // The link itself stays in place later; only its target is renamed, which leaves it
            // dangling.
            QVERIFY(QFile::link(target, root));
            write_settings(root, "Music");
            tracks.replaceInStrings(target, root); // the library's paths go through the link
        } else {
            write_settings(root, "");
        }
        if (way == "unlistable") {
            // Root lists every folder whatever its mode: the tool runs as nobody.
            if (running_as_root()) {
                // QTemporaryDir makes its folder for the owner alone, so nobody could not pass
                // through it without the 755. The chown comes after tracks, settings and program
                // are in place, so that it covers them all.
                as_nobody_ = root_cmd("chmod", {"755", tmp_.path(), base_}) &&
                             root_cmd("chown", {"-R", "65534:65534", base_});
                // A trial run shows whether setpriv and the installed program work for that user
                // before any result counts.
                if (!as_nobody_ || run({"--help"}).status != 0) {
                    QSKIP("cannot run bramble-cli as nobody here");
                }
            }
        }
        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        // The order 3, 0, 7 differs from the order of the list, so the snapshot would also show
        // entries that got rearranged.
        QCOMPARE(run({"playlist", "add", "Mix", tracks[3], tracks[0], tracks[7]}).status, 0);
        const QString ls_before = run({"ls", "--json"}).out;
        const QString mix_before = run({"playlist", "show", "Mix", "--json"}).out;
        // Without these counts, two equally empty listings would pass the later comparisons.
        QVERIFY(ls_before.count("\"path\"") == MASS_REMOVAL_MIN);
        QVERIFY(mix_before.count("\"path\"") == 3);
        const QByteArray settings_before = fixtures::read_bytes(app_ + "/settings.json");

        // The folder goes away.
        const QString away = target + ".away";
        if (way == "renamed" || way == "link") {
            QVERIFY(QDir().rename(target, away));
        } else if (way == "empty") {
            QVERIFY(QDir().rename(target, away));
            // The folder exists and can be listed but holds nothing, so this row expects the count
            // message instead of the unavailable one.
            QVERIFY(QDir().mkdir(target));
        } else if (way == "unlistable") {
            QVERIFY(root_cmd("chmod", {"000", target}));
        } else if (way == "settings") {
            // A comma after the closing brace makes the JSON invalid while the rest stays readable
            // to a person.
            fixtures::write_bytes(app_ + "/settings.json", settings_before + ",");
        }
        // In the settings row this is the broken text, so the later comparison also proves that
        // the program did not repair or replace it.
        const QByteArray settings_away = fixtures::read_bytes(app_ + "/settings.json");

        Result r = run({"reconcile"});
        QCOMPARE(r.status, 1);
        QString message;
        if (way == "empty") {
            QVERIFY2(r.err.contains(QStringLiteral("The library folder now holds 0 of %1 tracks")
                                        .arg(MASS_REMOVAL_MIN)),
                     qPrintable(r.err));
            QVERIFY(r.out.contains("Removed (stale): 0"));
        } else {
            message = way == "settings" ? QStringLiteral("The settings file could not be read:\n") +
                                              app_ + "/settings.json\n"
                                        : root_unavailable_text(root);
            QVERIFY2(r.err.contains("bramble-cli reconcile: " + message), qPrintable(r.err));
            // Commands that need the files must give the same reason as reconcile. The empty row
            // skips this, as its message is never set.
            for (const QStringList& needs_files :
                 {QStringList{"rm", tracks[1]}, QStringList{"plan", base_},
                  QStringList{"import", base_, "--yes"},
                  QStringList{"edit", "--genre", "Pop", tracks[1]}}) {
                r = run(needs_files);
                QCOMPARE(r.status, 1);
                QVERIFY2(r.err.contains(message), qPrintable(needs_files[0] + ": " + r.err));
            }
        }
        // The store and its playlists are as they were, and still work.
        QCOMPARE(run({"ls", "--json"}).out, ls_before);
        QCOMPARE(run({"playlist", "show", "Mix", "--json"}).out, mix_before);
        QCOMPARE(run({"playlist", "list"}).status, 0);
        QCOMPARE(run({"playlist", "create", "While away"}).status, 0);
        // The track's file is out of reach here, so the entry has to come from the store alone.
        QCOMPARE(run({"playlist", "add", "While away", tracks[2]}).status, 0);
        QCOMPARE(fixtures::read_bytes(app_ + "/settings.json"), settings_away);
        QVERIFY(settings_aside().isEmpty());
        if (way == "renamed" || way == "link") {
            QVERIFY(!QFileInfo::exists(target)); // no folder made in the drive's place
        }

        // The folder comes back.
        if (way == "renamed" || way == "link") {
            QVERIFY(QDir().rename(away, target));
        } else if (way == "empty") {
            QVERIFY(QDir(target).removeRecursively()); // what was written onto the mount point
            QVERIFY(QDir().rename(away, target));
        } else if (way == "unlistable") {
            QVERIFY(root_cmd("chmod", {"755", target}));
        } else if (way == "settings") {
            fixtures::write_bytes(app_ + "/settings.json", settings_before);
        }
        r = run({"reconcile"});
        QCOMPARE(r.status, 0);
        // Zero removals show that the returned files were matched to their old entries.
        QVERIFY2(r.out.contains("Removed (stale): 0"), qPrintable(r.out));
        QCOMPARE(run({"ls", "--json"}).out, ls_before);
        QCOMPARE(run({"playlist", "show", "Mix", "--json"}).out, mix_before);
        QCOMPARE(run({"playlist", "show", "While away", "--json"}).out.count("\"path\""), 1);
        if (way == "unlistable") {
            // The result is ignored: an ordinary user owned the files throughout, and for them
            // this chown simply fails.
            root_cmd("chown", {"-R", "0:0", base_}); // so that the temporary folder goes
        }
    }

    // An empty mount point would remove every track: refused without the flag whatever the
    // library's size; with it, the tracks go and the playlist's file follows the store.
    void mass_removal_needs_the_flag_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("4 tracks") << 4;
        QTest::newRow("at the partial-removal floor") << MASS_REMOVAL_MIN;
    }
    void mass_removal_needs_the_flag() {
        QFETCH(int, count);
        const QStringList tracks = fixtures::copied_tracks(app_, count);
        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Mix", tracks[0], tracks[1]}).status, 0);
        const QString ls_before = run({"ls", "--json"}).out;
        // No settings are written in this test, so the library is the Library folder in the app
        // folder. Nothing is put in its place, yet the refusal expected is the one with the count.
        QVERIFY(QDir().rename(app_ + "/Library", base_ + "/Library.away"));

        Result r = run({"reconcile"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(
                     QStringLiteral("The library folder now holds 0 of %1 tracks").arg(count)) &&
                     r.err.contains("--allow-mass-removal"),
                 qPrintable(r.err));
        QCOMPARE(run({"ls", "--json"}).out, ls_before);
        QCOMPARE(mirror_paths(app_ + "/Playlists/Mix.m3u8").size(), 2);

        r = run({"reconcile", "--allow-mass-removal"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(QStringLiteral("Removed (stale): %1").arg(count)),
                 qPrintable(r.out));
        QCOMPARE(run({"ls", "--json"}).out.trimmed(), QString("[]"));
        // The playlist keeps its entries as missing ones, in its file too.
        const QJsonArray entries =
            QJsonDocument::fromJson(run({"playlist", "show", "Mix", "--json"}).out.toUtf8())
                .array();
        // The size is checked first, because the loop would pass on an empty array.
        QCOMPARE(entries.size(), 2);
        for (const QJsonValue& entry : entries) {
            QVERIFY(entry.toObject().value("missing").toBool());
        }
        QCOMPARE(mirror_paths(app_ + "/Playlists/Mix.m3u8").size(), 2);
    }

    void commands_that_only_look_never_write_settings() {
        const QString source = base_ + "/incoming";
        const QString song = fixtures::make_audio(source + "/a.mp3", {"A", "B", "C", "", "D"});
        for (const QStringList& args :
             {QStringList{"ls"}, QStringList{"tags", song}, QStringList{"plan", source},
              QStringList{"playlist", "list"}}) {
            // The status comes first, so that a command which failed early does not pass for one
            // that wrote nothing.
            QCOMPARE(run(args).status, 0);
            QVERIFY2(!QFileInfo::exists(app_ + "/settings.json"), qPrintable(args[0]));
        }
        QCOMPARE(run({"reconcile"}).status, 0); // the first start that changes something
        QVERIFY(QFileInfo::exists(app_ + "/settings.json"));
    }
};

QTEST_MAIN(CliRootAwayTest)
#include "tst_cli_root_away.moc"
