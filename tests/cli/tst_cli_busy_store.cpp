/*
 * Runs bramble-cli as a separate process on a freshly made library, while the test process opens
 * the same store through LibraryDB. A test builds rows and mostly a playlist with the command
 * itself, sets up one obstacle, runs the command under test, and then compares exit status,
 * messages, files, rows and journal folder. Track ids are read before the obstacle and compared
 * afterwards: an unchanged id under a new path shows that the row followed its file instead of
 * being replaced. Connections the test does not need as an obstacle are closed before the next
 * command starts.
 */
#include "audio/tag_io.h"
#include "fileops/move_journal.h"
#include "store/library_db.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/cli_process.h"
#include "support/copied_tracks.h"
#include "support/file_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

// bramble-cli beside another writer of its store: another program holding the write lock, a
// reconcile running at the same time, a row that could not follow its file; and files it
// cannot tag. Whatever happens, files change only with their rows and no playlist entry is
// lost.
class CliBusyStoreTest : public QObject {
    Q_OBJECT

    using Result = fixtures::CliResult;

    // Lives as long as the test object, so every run of init() takes its own subfolder in it.
    QTemporaryDir tmp_;
    QString app_;

    Result run(const QStringList& args) { return fixtures::run_cli(app_, args); }

    // Returns while the command is still running, so that the test can act beside it. The process
    // belongs to this object; the caller has to wait for it before judging files or rows.
    QProcess* start(const QStringList& args) {
        auto* p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A leak report at exit would change the exit status in an AddressSanitizer build, and the
        // tests read that status as the command's own answer.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(app_);
        p->start(app_ + "/bramble-cli", args);
        return p;
    }

    Result run_unprivileged(const QStringList& args) {
        return fixtures::run_cli_unprivileged(app_, args);
    }

    // Replaces the whole settings file, so it has to run before the command that should see the
    // new root.
    void set_root(const QString& root) {
        QFile f(app_ + "/settings.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"last_root", root}}).toJson());
    }

    // Gives -1 when no row has this stored path.
    static qint64 id_of(LibraryDB& db, const QString& stored) {
        const StoreRows rows =
            store_sql(db).execute("SELECT id FROM tracks WHERE path = ?", {stored});
        return rows.empty() ? -1 : rows.front()[0].toLongLong();
    }

    // Lists entries by position, so comparing the result checks their order too. The inner joins
    // leave out an entry whose track row is gone.
    static QStringList playlist(LibraryDB& db, const QString& name) {
        QStringList paths;
        for (const StoreRow& row : store_sql(db).execute(
                 "SELECT t.path FROM playlist_tracks pt JOIN playlists p ON p.id = "
                 "pt.playlist_id JOIN tracks t ON t.id = pt.track_id WHERE p.name = ? "
                 "ORDER BY pt.position",
                 {name})) {
            paths << row[0].toString();
        }
        return paths;
    }

    // Names of the files in the journal folder. Lock files lie in the same folder, so an empty
    // list means that neither a pending move nor a lock is left.
    QStringList journal() const { return QDir(MoveJournal(app_).folder()).entryList(QDir::Files); }

private slots:
    void init() {
        // The random part keeps the store and files of one test or data row away from the next, as
        // tmp_ is shared by them.
        app_ = tmp_.path() + "/" + QString::number(QRandomGenerator::global()->generate()) + "/app";
        QVERIFY(QDir().mkpath(app_));
        QVERIFY(fixtures::install_cli(app_));
    }

    // Another program holds the write lock: the command says once that it waits, and goes
    // ahead as soon as the lock is let go.
    void waits_for_the_lock_then_goes_ahead_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("now"); // where 01.mp3 is afterwards; empty: recycled
        QTest::newRow("edit") << QStringList{"edit", "--genre", "Jazz",
                                             "Library/Rock/Band/Album/01.mp3"}
                              << "Library/Jazz/Band/Album/01.mp3";
        QTest::newRow("rename") << QStringList{"rename", "Library/Rock/Band/Album/01.mp3",
                                               "Locked Rename"}
                                << "Library/Rock/Band/Album/Locked Rename.mp3";
        QTest::newRow("rm") << QStringList{"rm", "Library/Rock/Band/Album/01.mp3"} << QString();
    }
    void waits_for_the_lock_then_goes_ahead() {
        QFETCH(QStringList, args);
        QFETCH(QString, now);
        fixtures::copied_tracks(app_, 2);
        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Mix", "Library/Rock/Band/Album/01.mp3",
                      "Library/Rock/Band/Album/02.mp3"})
                     .status,
                 0);
        LibraryDB holder(app_);
        // Read before the command runs, because afterwards the old path has no row to ask for.
        const qint64 id = id_of(holder, "Library/Rock/Band/Album/01.mp3");
        // This connection plays the other program and holds the lock until end_bulk(). The command
        // must start after this line, or it could finish without ever meeting the lock.
        holder.begin_bulk();
        QProcess* p = start(args);
        QString err;
        // The condition is evaluated again and again, and each read empties the pipe. Adding the
        // pieces to err keeps the text for the count below and finds the word even when it arrives
        // in two parts.
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromUtf8(p->readAllStandardError())).contains("retrying"), 20000);
        // Nothing moved while it waited.
        QVERIFY(QFileInfo::exists(app_ + "/Library/Rock/Band/Album/01.mp3"));
        holder.end_bulk();
        QVERIFY(p->waitForFinished(120000));
        err += QString::fromUtf8(p->readAllStandardError());
        QVERIFY2(p->exitCode() == 0, qPrintable(err + p->readAllStandardOutput()));
        // Counted over the output from before and after the release, so a message repeated at each
        // retry would give 2 or more and fail.
        QCOMPARE(err.count("in use by another program"), 1);

        QVERIFY(!QFileInfo::exists(app_ + "/Library/Rock/Band/Album/01.mp3"));
        if (now.isEmpty()) {
            QCOMPARE(playlist(holder, "Mix"), QStringList{"Library/Rock/Band/Album/02.mp3"});
        } else {
            QVERIFY(QFileInfo::exists(app_ + "/" + now));
            QCOMPARE(id_of(holder, now), id);
            // The inner parentheses keep the preprocessor from taking the comma in the braces as
            // one between macro arguments.
            QCOMPARE(playlist(holder, "Mix"), (QStringList{now, "Library/Rock/Band/Album/02.mp3"}));
        }
        QCOMPARE(journal(), QStringList());
    }

    // Edit, rename and rm while a reconcile reads every file: however their turns fall, each
    // is done whole or not at all, and the playlist keeps every track that was not deleted.
    void beside_a_running_reconcile() {
        // Many files keep the reconcile busy while the three commands run; only the first three go
        // into the playlist.
        const QStringList files = fixtures::copied_tracks(app_, 150);
        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        const QString one = "Library/Rock/Band/Album/01.mp3";
        const QString two = "Library/Rock/Band/Album/02.mp3";
        const QString three = "Library/Rock/Band/Album/03.mp3";
        QCOMPARE(run({"playlist", "add", "Mix", one, two, three}).status, 0);
        qint64 id_one = 0;
        qint64 id_two = 0;
        {
            LibraryDB db(app_);
            id_one = id_of(db, one);
            id_two = id_of(db, two);
        }
        // Every file is read again.
        const QDateTime later = QDateTime::currentDateTime().addSecs(60);
        // A modification time a minute ahead differs from the one the first reconcile saw, while
        // the contents stay the same. The file is opened because setFileTime() works on an open
        // file only.
        for (const QString& f : files) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(later, QFileDevice::FileModificationTime));
        }
        QProcess* reconcile = start({"reconcile"});
        // Shows only that the process runs, not how far it has come, so the checks below must
        // accept either outcome of each command.
        QVERIFY(reconcile->waitForStarted());
        const Result renamed = run({"rename", one, "Locked Rename"});
        const Result edited = run({"edit", "--genre", "Jazz", two});
        const Result removed = run({"rm", three});
        QVERIFY(reconcile->waitForFinished(120000));
        // Runs with nothing beside it, so the comparison below is made on a settled store.
        QCOMPARE(run({"reconcile"}).status, 0);

        // The exit status decides what must be true. If the rename reports failure, 01.mp3 must
        // still be at its old path with id_one; if it reports success, the same id must be found
        // under the new name.
        const QString one_now =
            renamed.status == 0 ? "Library/Rock/Band/Album/Locked Rename.mp3" : one;
        const QString two_now = edited.status == 0 ? "Library/Jazz/Band/Album/02.mp3" : two;
        QVERIFY2(renamed.status == 0 || renamed.err.contains("Nothing was changed."),
                 qPrintable(renamed.err));
        QVERIFY2(edited.status == 0 || edited.out.contains("Stopped: 1 file(s) not changed."),
                 qPrintable(edited.out + edited.err));
        QVERIFY(QFileInfo::exists(app_ + "/" + one_now));
        QVERIFY(QFileInfo::exists(app_ + "/" + two_now));
        // Both ways are checked: a successful rm must have removed the file, and a failed one must
        // have left it.
        QCOMPARE(QFileInfo::exists(app_ + "/" + three), removed.status != 0);
        LibraryDB db(app_);
        QCOMPARE(id_of(db, one_now), id_one);
        QCOMPARE(id_of(db, two_now), id_two);
        QStringList expected{one_now, two_now};
        if (removed.status != 0) {
            expected << three;
        }
        QCOMPARE(playlist(db, "Mix"), expected);
        QCOMPARE(journal(), QStringList());
    }

    // What an earlier command left half done goes at the next command: a row that could not
    // follow its renamed file (a trigger refuses it here) follows it, keeping its id, and a
    // move lock whose process is gone is removed.
    void the_next_command_finishes_what_was_left() {
        fixtures::copied_tracks(app_, 1);
        const QString one = "Library/Rock/Band/Album/01.mp3";
        QCOMPARE(run({"reconcile"}).status, 0);
        QCOMPARE(run({"playlist", "create", "Mix"}).status, 0);
        QCOMPARE(run({"playlist", "add", "Mix", one}).status, 0);
        qint64 id = 0;
        {
            LibraryDB db(app_);
            id = id_of(db, one);
            // The trigger is stored in the database, so it also stops the command's own
            // connection. It fires only for updates that set path: the file can be renamed on disk
            // while its row keeps the old path.
            store_sql(db).execute("CREATE TRIGGER refuse BEFORE UPDATE OF path ON tracks "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        Result r = run({"rename", one, "New"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("The file was renamed to New.mp3, but the library database could "
                                "not follow yet"),
                 qPrintable(r.err));
        // The one file left is what a later command can finish the move from.
        QCOMPARE(journal().size(), 1);
        {
            LibraryDB db(app_);
            store_sql(db).execute("DROP TRIGGER refuse");
        }
        const QString dead = MoveJournal(app_).folder() + "/dead.lock";
        const pid_t pid = ::fork();
        // The child takes the lock and ends through _exit(), which runs no destructors. QLockFile
        // would remove its file on destruction; this way the file stays and names a process that
        // has ended.
        if (pid == 0) {
            QLockFile lock(dead);
            ::_exit(lock.tryLock(0) ? 0 : 1);
        }
        int status = 0;
        // Until it is waited for, an ended child still holds its process id and would look alive
        // to whoever checks the lock's owner.
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(QFileInfo::exists(dead));

        // Even a command that only shows a playlist must first finish the rename. The trigger had
        // to be dropped before this, or the row would be refused again.
        r = run({"playlist", "show", "Mix"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("New.mp3"), qPrintable(r.out));
        LibraryDB db(app_);
        QCOMPARE(id_of(db, "Library/Rock/Band/Album/New.mp3"), id);
        QCOMPARE(journal(), QStringList());
    }

    // A file the command cannot tag where it lies is neither moved nor renamed, and the
    // reason is named.
    void an_untaggable_file_is_left_as_it_is_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unreadable") << "unreadable"
                                    << "No permission to read ";
        QTest::newRow("full disk") << "full"
                                   << "The disk is full: ";
    }
    void an_untaggable_file_is_left_as_it_is() {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        QString root = app_;
        // Does nothing unless a file system gets mounted, so the guard below can call it in both
        // cases.
        std::function<void()> undo = [] {};
        if (cause == "full") {
            // Beside app_, not in it, so that app_ itself does not lie on the small file system.
            root = tmp_.path() + "/full-" + QString::number(QRandomGenerator::global()->generate());
            QVERIFY(QDir().mkpath(root));
            fixtures::AudioOptions big;
            big.ms = 8000;
            const QString made =
                fixtures::make_audio(root + "-src/01.mp3", {"One", "Alb", "Band", "", "Rock"}, big);
            // Room for the file and a little more, not for a rewritten copy of it.
            const qint64 kib = QFileInfo(made).size() / 1024 + 64;
            // A file of 200000 bytes gives 195 + 64 = 259 KiB: the copy fits, but the 64 KiB or
            // less left over cannot take a second one. The file is therefore made elsewhere first,
            // to know its size before mounting.
            if (QProcess::execute("mount", {"-t", "tmpfs", "-o", QString("size=%1k").arg(kib),
                                            "tmpfs", root}) != 0) {
                QSKIP("cannot mount a small file system here (needs root)");
            }
            // With -l the mount is detached at once, even if something still has a file open
            // there.
            undo = [root] { QProcess::execute("umount", {"-l", root}); };
            QVERIFY(QDir().mkpath(root + "/Library/Rock/Band/Alb"));
            QVERIFY(QFile::copy(made, root + "/Library/Rock/Band/Alb/01.mp3"));
            set_root(root);
        } else {
            fixtures::make_audio(root + "/Library/Rock/Band/Alb/01.mp3",
                                 {"One", "Alb", "Band", "", "Rock"});
        }
        // QVERIFY, QCOMPARE and QSKIP leave the function by returning, so from here on the guard
        // unmounts on those paths too.
        const auto cleanup = qScopeGuard([&] { undo(); });
        const QString file = root + "/Library/Rock/Band/Alb/01.mp3";
        QCOMPARE(run({"reconcile"}).status, 0);
        const QByteArray bytes = fixtures::read_bytes(file);
        const QStringList before = fixtures::files_below(root + "/Library");
        Result edit;
        Result rename;
        if (cause == "unreadable") {
            // Root can read a file whatever its permissions are, so the two commands run without
            // that right.
            QVERIFY(QFile::setPermissions(file, {}));
            edit = run_unprivileged({"edit", "--genre", "Zed", file});
            rename = run_unprivileged({"rename", file, "Renamed"});
            // Given back before the possible skip and before the bytes are read again at the end.
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (edit.status == -1) {
                QSKIP("setpriv cannot drop the right to pass over file permissions here");
            }
        } else {
            edit = run({"edit", "--genre", "Zed", file});
            rename = run({"rename", file, "Renamed"});
        }
        QCOMPARE(edit.status, 1);
        // The count of 0 matters as much as the reason: a file that could not be read or written
        // must not be reported as corrupt.
        QVERIFY2(edit.out.contains("Skipped (corrupt/unsupported): 0\n") &&
                     edit.out.contains("Not changed: 01.mp3: " + reason),
                 qPrintable(edit.out + edit.err));
        QCOMPARE(rename.status, 1);
        QVERIFY2(rename.err.contains(reason) && rename.err.contains("Nothing was changed."),
                 qPrintable(rename.err));
        // Comparing the whole listing also catches a partly written copy left beside the file.
        QCOMPARE(fixtures::files_below(root + "/Library"), before);
        QCOMPARE(fixtures::read_bytes(file), bytes);
    }
};

QTEST_GUILESS_MAIN(CliBusyStoreTest)
#include "tst_cli_busy_store.moc"
