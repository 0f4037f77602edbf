#include "support/audio_fixtures.h"
#include "support/cli_process.h"
#include "support/copied_tracks.h"
#include "support/mirror_check.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// bramble-cli and its store: a file that is no store is refused, a folder that cannot be
// written still answers the commands that only look, and playlist writes beside a running
// reconcile wait their turn instead of failing.
class CliStoreTest : public QObject {
    Q_OBJECT

    using Result = fixtures::CliResult;

    QTemporaryDir tmp_;
    QString app_;

    Result run(const QStringList& args) { return fixtures::run_cli(app_, args); }

    // As an ordinary user: root without the right to pass over file permissions. Status -1
    // when this system cannot drop that right.
    Result run_unprivileged(const QStringList& args) {
        static const QStringList drop = {"--bounding-set=-dac_override,-dac_read_search"};
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        if (setpriv.isEmpty() || QProcess::execute(setpriv, drop + QStringList{"true"}) != 0) {
            return {};
        }
        return fixtures::run_cli(app_, args, QStringList{setpriv} + drop);
    }

    QString db() const { return app_ + "/library.sqlite3"; }

private slots:
    void init() {
        app_ = tmp_.path() + "/" + QString::number(QRandomGenerator::global()->generate()) + "/app";
        QVERIFY(QDir().mkpath(app_));
        QVERIFY(fixtures::install_cli(app_));
    }

    // A store file without SQLite's header (empty, cut short, or garbage) is refused in the
    // same words, and left exactly as it was.
    void a_file_that_is_no_store_is_refused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("0 bytes") << QByteArray();
        QTest::newRow("shorter than the header") << QByteArray("SQLite");
        QTest::newRow("short garbage") << QByteArray(100, 'x');
        QTest::newRow("garbage") << QByteArray(4096, 'x');
    }
    void a_file_that_is_no_store_is_refused() {
        QFETCH(QByteArray, bytes);
        fixtures::write_bytes(db(), bytes);
        const QString words =
            QString("The library database %1 is damaged (file is not a database).")
                .arg(QDir::toNativeSeparators(db()));
        for (const QStringList& args :
             {QStringList{"ls"}, QStringList{"playlist", "list"}, QStringList{"reconcile"}}) {
            const Result r = run(args);
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.startsWith("bramble-cli " + args[0] + ": " + words), qPrintable(r.err));
            QCOMPARE(fixtures::read_bytes(db()), bytes);
        }
    }

    // ls and playlist list read the store of a folder that cannot be written.
    void commands_that_only_look_work_in_a_read_only_folder() {
        const QStringList tracks = fixtures::copied_tracks(app_, 2);
        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Mix", tracks[0], tracks[1]}).status, 0);
        const QString ls = run({"ls"}).out;
        const QString list = run({"playlist", "list"}).out;
        const QString history = run({"history"}).out;
        QVERIFY(QFile::setPermissions(app_, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const Result ls_ro = run_unprivileged({"ls"});
        const Result list_ro = run_unprivileged({"playlist", "list"});
        const Result history_ro = run_unprivileged({"history"});
        QFile::setPermissions(app_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        if (ls_ro.status == -1) {
            QSKIP("setpriv cannot drop the right to pass over file permissions here");
        }
        QCOMPARE(ls_ro.status, 0);
        QCOMPARE(ls_ro.out, ls);
        QCOMPARE(list_ro.status, 0);
        QCOMPARE(list_ro.out, list);
        QVERIFY2(list.contains("Mix") && list.contains("2"), qPrintable(list));
        QVERIFY2(history_ro.status == 0, qPrintable(history_ro.err));
        QCOMPARE(history_ro.out, history);
        QVERIFY2(history.contains("playlist") && history.contains("next undo"),
                 qPrintable(history));
    }

    // A store file marked read-only in a folder that can be written: the commands that only
    // look read it; every write is refused at once, in words, with nothing moved.
    void a_read_only_store_is_read_and_never_written() {
        const QStringList tracks = fixtures::copied_tracks(app_, 2);
        QCOMPARE(run({"reconcile"}).status, 0);
        const QString ls = run({"ls"}).out;
        QVERIFY(QFile::setPermissions(db(), QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
        const QByteArray store = fixtures::read_bytes(db());
        const Result edit = run({"edit", "--genre", "Jazz", tracks[0]});
        const Result reconcile = run({"reconcile"});
        const Result create = run({"playlist", "create", "Mix"});
        const Result ls_ro = run({"ls"});
        QFile::setPermissions(db(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString words =
            QString("The library database %1 is read-only (the file is marked read-only): the "
                    "library can be viewed but not changed. Make the file writable and try again.")
                .arg(QDir::toNativeSeparators(db()));
        for (const Result& r : {edit, reconcile, create}) {
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains(words) || r.out.contains(words),
                     qPrintable(r.out + "\n" + r.err));
        }
        QVERIFY(QFile::exists(tracks[0]));
        QCOMPARE(QDir(app_ + "/Library").entryList({"Jazz"}, QDir::Dirs), QStringList());
        QCOMPARE(fixtures::read_bytes(db()), store);
        QCOMPARE(ls_ro.status, 0);
        QCOMPARE(ls_ro.out, ls);
    }

    // An import into a library folder that cannot be written says why, not only how many.
    void an_import_into_a_read_only_library_says_why() {
        fixtures::copied_tracks(app_, 1);
        QCOMPARE(run({"reconcile"}).status, 0);
        const QString source = QFileInfo(app_).path() + "/incoming";
        fixtures::make_audio(source + "/a.mp3", {"New", "Fresh", "Other", "", "Pop"});
        const QString library = app_ + "/Library";
        QVERIFY(QFile::setPermissions(library, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const Result r = run_unprivileged({"import", "--yes", source});
        QFile::setPermissions(library, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        if (r.status == -1) {
            QSKIP("setpriv cannot drop the right to pass over file permissions here");
        }
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains("Errors: 1"), qPrintable(r.out));
        QVERIFY2(r.err.contains("bramble-cli import: Cannot create folder ") &&
                     r.err.contains("Permission denied"),
                 qPrintable(r.err));
    }

    // Playlist writes during a reconcile that re-reads every file all succeed: the reconcile
    // writes in short transactions and the playlist statements wait for the lock.
    void playlist_writes_beside_a_running_reconcile_succeed() {
        const QStringList tracks = fixtures::copied_tracks(app_, 400);
        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        // Every file changed: the next reconcile reads and writes them all.
        const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(120);
        for (const QString& t : tracks) {
            QFile f(t);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(later, QFileDevice::FileModificationTime));
        }
        QProcess reconcile;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        reconcile.setProcessEnvironment(env);
        reconcile.setWorkingDirectory(app_);
        reconcile.start(app_ + "/bramble-cli", {"reconcile"});
        QVERIFY(reconcile.waitForStarted());
        int calls = 0;
        int added = 0;
        while (reconcile.state() != QProcess::NotRunning || calls < 6) {
            const bool add = calls % 3 != 2;
            const Result r = add ? run({"playlist", "add", "Mix", tracks[added]})
                                 : run({"playlist", "remove", "Mix", "1"});
            QVERIFY2(r.status == 0, qPrintable(r.err));
            added += add ? 1 : 0;
            ++calls;
            reconcile.waitForFinished(0);
        }
        QCOMPARE(reconcile.state(), QProcess::NotRunning);
        QCOMPARE(reconcile.exitCode(), 0);
        const int removed = calls / 3;
        const Result show = run({"playlist", "show", "Mix"});
        QCOMPARE(mirror_paths(app_ + "/Playlists/Mix.m3u8").size(), added - removed);
        QVERIFY2(show.out.count(".mp3") == added - removed, qPrintable(show.out));
    }
};

QTEST_MAIN(CliStoreTest)
#include "tst_cli_store.moc"
