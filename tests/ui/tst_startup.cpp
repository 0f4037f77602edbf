/*
 * Starts the main window and the parts it needs on temporary folders, then checks what ends up on
 * disk, in the environment and in the message boxes. A test that opens a window hands in a
 * ScriptedPrompts, which records the boxes and gives the answers queued in it, so answers have to
 * be queued before the call that asks. open_window serves where a window must come up;
 * open_main_window serves where a store or folder may be refused, which shows as a null pointer
 * plus a recorded box. Windows are closed before their files are damaged or reopened.
 */
#include "app/error_log.h"
#include "app/ffmpeg_locator.h"
#include "store/library_db.h"
#include "store/store_backup.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/scripted_prompts.h"
#include "support/window_fixture.h"
#include "ui/job_owner.h"
#include "ui/main_window.h"
#include "ui/window_start.h"

#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>
#include <thread>

namespace {

// Lists the tables or indexes of a store over a second, read-only connection, so the look itself
// can neither create nor change the file. Ordering by rowid gives the order in which the schema
// made them, and names SQLite reserves for itself are left out.
QStringList sqlite_names(const QString& db_file, const char* type) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY rowid",
        -1, &stmt, nullptr);
    // SQLITE_STATIC tells SQLite not to copy the string, so type has to stay valid until the
    // statement is finalized below.
    sqlite3_bind_text(stmt, 1, type, -1, SQLITE_STATIC);
    QStringList names;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // The text SQLite returns lasts only until the next step or the finalize; fromUtf8 makes
        // the copy that is kept.
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // statement is still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return names;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    // An empty preset stands for a variable that is not set, since the test unsets FFMPEG_BINARY
    // for it instead of storing an empty value.
    void ffmpeg_environment_data() {
        QTest::addColumn<bool>("local_copy");
        QTest::addColumn<QByteArray>("preset");
        QTest::newRow("no local copy, unset") << false << QByteArray();
        QTest::newRow("local copy, preset kept") << true << QByteArray("/custom/ffmpeg");
        QTest::newRow("local copy, unset") << true << QByteArray();
    }
    // Checks two steps that follow each other: finding the program in the application folder, then
    // publishing the result. A value already in FFMPEG_BINARY wins over the location found, but a
    // local copy still goes on the PATH.
    void ffmpeg_environment() {
        QFETCH(bool, local_copy);
        QFETCH(QByteArray, preset);
        QTemporaryDir app;
        // With no local copy the answer is the bare command name, which leaves the search to the
        // PATH.
        QString expected_location = "ffmpeg";
        if (local_copy) {
            QVERIFY(QDir(app.path()).mkdir("ffmpeg"));
            expected_location = app.path() + "/ffmpeg/ffmpeg";
            // Opening for writing creates an empty file, so the lookup has to be content with the
            // file being there.
            QFile f(expected_location);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QByteArray old_path = qgetenv("PATH");
        if (preset.isEmpty()) {
            qunsetenv("FFMPEG_BINARY");
        } else {
            qputenv("FFMPEG_BINARY", preset);
        }
        const QString location = ffmpeg_location_in(app.path());
        QCOMPARE(location, expected_location);
        publish_ffmpeg_environment(location);
        QCOMPARE(qgetenv("FFMPEG_BINARY"), preset.isEmpty() ? location.toLocal8Bit() : preset);
        if (local_copy) {
            // The folder goes in front, so the local copy is found first: with the application in
            // /tmp/x and a PATH of /usr/bin, the result is /tmp/x/ffmpeg:/usr/bin.
            QCOMPARE(qgetenv("PATH"), (app.path() + "/ffmpeg:").toLocal8Bit() + old_path);
        } else {
            QCOMPARE(qgetenv("PATH"), old_path);
        }
        // The environment belongs to the whole process, so the next row would otherwise start with
        // this row's folder still on its PATH.
        qputenv("PATH", old_path);
        qunsetenv("FFMPEG_BINARY");
    }

    void error_log_entries_and_read_only_file() {
        QTemporaryDir dir;
        const ErrorLog log(dir.path() + "/bramble_errors.log");
        // The message has a line break of its own, which must reach the file unchanged.
        log.write("IMPORT", "/a/b.mp3\nTarget exists: b.mp3");
        QFile f(log.path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        f.close();
        // The stamp is eight digits, a hyphen and six digits in brackets. Both ends are anchored,
        // so this one entry, closed by a line break, must be the whole file.
        QVERIFY2(
            QRegularExpression(R"(^\[\d{8}-\d{6}\] IMPORT: /a/b\.mp3\nTarget exists: b\.mp3\n$)")
                .match(text)
                .hasMatch(),
            qPrintable(text));
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner));
        log.write("RENAME", "lost"); // must not throw
        // Permission bits do not hold root back, so as root the second entry may well be in the
        // file and its absence cannot be checked.
        if (geteuid() != 0) {
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(!f.readAll().contains("RENAME"));
        }
        // No folder can be made under /proc, so this write cannot succeed; the test passes if the
        // call simply returns.
        const ErrorLog nowhere("/proc/definitely/not/here.log");
        nowhere.write("X", "y");
    }

    void window_creates_store_beside_it() {
        QTemporaryDir app;
        auto prompts = std::make_shared<ScriptedPrompts>();
        const auto w = open_window(app.path(), prompts);
        QCOMPARE(w->windowTitle(), QString("Bramble - V1.20250823"));
        QCOMPARE(w->size(), QSize(1200, 800));
        const QString db = app.path() + "/library.sqlite3";
        QVERIFY(QFile::exists(db));
        // The comparison includes the order, so moving a CREATE statement within the schema fails
        // here even when the same tables exist.
        QCOMPARE(sqlite_names(db, "table"),
                 QStringList({"albums", "tracks", "playlists", "meta", "playlist_tracks"}));
        QCOMPARE(sqlite_names(db, "index"),
                 QStringList({"idx_tracks_album", "idx_playlist_tracks_pos",
                              "idx_playlist_tracks_track", "idx_playlist_tracks_missing"}));
    }

    // A damaged undo history is moved aside as the window starts and said once, over it.
    void a_damaged_history_is_said_once_over_the_window() {
        QTemporaryDir app;
        const QString history = app.path() + "/history.sqlite3";
        // The bytes do not begin with the header of an SQLite file, which is what leads to the
        // reason quoted in the warning.
        fixtures::write_bytes(history, QByteArray(4096, 'x'));
        auto prompts = std::make_shared<ScriptedPrompts>();
        {
            const auto w = open_window(app.path(), prompts);
            // The check is retried while the event loop runs, so the warning may come after
            // open_window has returned. The block then closes this window before the same folder
            // is opened again.
            QTRY_COMPARE(prompts->of_kind("warning").size(), 1);
        }
        const ScriptedPrompts::Record said = prompts->of_kind("warning").front();
        QCOMPARE(said.title, QString("Bramble - V1.20250823"));
        // What follows ".bad-" varies from run to run, so the comparison stops there.
        QVERIFY2(said.text.startsWith("The undo history " + history +
                                      " is damaged (file is not a database). It was moved aside "
                                      "as " +
                                      history + ".bad-"),
                 qPrintable(said.text));
        prompts->clear();
        const auto again = open_window(app.path(), prompts);
        // A warning still waiting in the event queue gets its chance to appear; without this the
        // check for none could pass too early.
        QCoreApplication::processEvents();
        QVERIFY(prompts->of_kind("warning").isEmpty());
    }

    // Builds the MainWindow directly, so the exception reaches the test. Through open_main_window
    // the same damage ends in a box, as the tests below show.
    void window_refuses_a_store_that_is_not_a_database() {
        QTemporaryDir app;
        QFile f(app.path() + "/library.sqlite3");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 MainWindow(app.path(), std::make_shared<ScriptedPrompts>()));
        // f is closed by now, so size() asks the file system and sees what the failed start left
        // behind.
        QCOMPARE(f.size(), 4096); // the user's file is left alone
    }

    // A store that is garbage or cut short: the box names the file and the way out, standard
    // error keeps the diagnostic, and the user's file is left as it was.
    void damaged_store_is_explained_in_a_box_data() {
        // The bytes column counts only where truncated is false; the truncated row makes a real
        // store first and then cuts it.
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a database")
            << false << QByteArray(4096, 'x') << "file is not a database";
        // Never taken for a new, empty library.
        QTest::newRow("0 bytes") << false << QByteArray() << "file is not a database";
        // 100 bytes is the full length of an SQLite header, so it is the content that is refused
        // here and not the length.
        QTest::newRow("no header") << false << QByteArray(100, 'x') << "file is not a database";
        QTest::newRow("truncated store")
            << true << QByteArray() << "database disk image is malformed";
    }
    void damaged_store_is_explained_in_a_box() {
        QFETCH(bool, truncated);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir app;
        const QString db = app.path() + "/library.sqlite3";
        if (truncated) {
            // Opening and closing a window once leaves a genuine store, with no connection holding
            // it while it is cut.
            open_window(app.path(), std::make_shared<ScriptedPrompts>()).reset();
            // Pages still in the write-ahead log could stand in for those cut off, so the log and
            // its index go too.
            QFile::remove(db + "-wal");
            QFile::remove(db + "-shm");
            // 2048 bytes keep the 100-byte header but not a whole page of SQLite's default 4096
            // bytes. The file is therefore still recognised as a database, and the reason becomes
            // "malformed" instead of "not a database".
            QVERIFY(QFile::resize(db, 2048));
            // Without a backup to offer, the box only explains.
            QVERIFY(QDir(app.path() + "/backups").removeRecursively());
        } else {
            fixtures::write_bytes(db, bytes);
        }
        // Measured after the damage and before the start, so the comparison at the end shows
        // whether the failed start touched the file.
        const qint64 size = QFileInfo(db).size();
        auto prompts = std::make_shared<ScriptedPrompts>();
        QVERIFY(!open_main_window(app.path(), prompts));
        QCOMPARE(prompts->records.size(), 1);
        QCOMPARE(prompts->records[0].kind, QString("critical"));
        QCOMPARE(prompts->records[0].title, QString("Bramble"));
        QCOMPARE(prompts->records[0].text,
                 QString("The library database %1 cannot be opened: %2. Move it aside to start "
                         "with an empty library. To go back to its newest backup instead, run "
                         "'bramble-cli restore-store'.")
                     .arg(QDir::toNativeSeparators(db), reason));
        QCOMPARE(QFileInfo(db).size(), size);
    }

    // A store that cannot be opened is offered its newest backup in the same box: taken, the
    // window opens on it with its playlists, those made since are read back from their files
    // (and said), and the broken file is kept aside; declined, nothing changes.
    void a_damaged_store_is_offered_its_newest_backup_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("restored") << true;
        QTest::newRow("declined") << false;
    }
    // Makes a store with one playlist, backs it up, ruins the store and adds a newer playlist
    // file. The answer queued for the question then decides between a window on the restored store
    // and no window at all.
    void a_damaged_store_is_offered_its_newest_backup() {
        QFETCH(bool, accept);
        QTemporaryDir app;
        const QString db = app.path() + "/library.sqlite3";
        QString made;
        {
            // The block closes the store before its file is overwritten. The name of the backup
            // outlives it, because the time shown in the boxes is worked out from that name.
            LibraryDB store(app.path());
            store_sql(store).execute("INSERT INTO playlists(name) VALUES('Road')");
            made =
                StoreBackup(app.path(), ErrorLog(app.path() + "/bramble_errors.log")).make(store);
        }
        fixtures::write_bytes(db, QByteArray(4096, 'x'));
        QFile::remove(db + "-wal");
        QFile::remove(db + "-shm");

        // This playlist is written after the backup, so it can come back only from its file. Its
        // one track does not exist, which makes the restored entry a missing one.
        fixtures::write_bytes(app.path() + "/Playlists/Later.m3u8",
                              "#EXTM3U\r\n" + app.path().toUtf8() + "/Library/gone.mp3\r\n");
        auto prompts = std::make_shared<ScriptedPrompts>();
        prompts->questions.push_back(accept ? QMessageBox::Yes : QMessageBox::No);
        std::unique_ptr<MainWindow> window = open_main_window(app.path(), prompts);
        // Yes gives the question and then the report of what was restored; No gives the question
        // alone.
        QCOMPARE(prompts->records.size(), accept ? 2 : 1);
        const ScriptedPrompts::Record& box = prompts->records[0];
        QCOMPARE(box.kind, QString("question"));
        QCOMPARE(box.title, QString("Bramble"));
        QVERIFY2(box.text.startsWith(QString("The library database %1 cannot be opened: file is "
                                             "not a database.")
                                         .arg(QDir::toNativeSeparators(db))) &&
                     box.text.contains("'bramble-cli restore-store'") &&
                     box.text.contains(
                         QString("\n\nRestore its newest backup, made %1?")
                             .arg(StoreBackup::made_at(made).toString("yyyy-MM-dd HH:mm:ss"))),
                 qPrintable(box.text));
        const QStringList kept = QDir(app.path()).entryList({"library.sqlite3.bad-*"});
        if (!accept) {
            QVERIFY(!window);
            QCOMPARE(fixtures::read_bytes(db), QByteArray(4096, 'x'));
            QVERIFY(kept.isEmpty());
            return;
        }
        QCOMPARE(prompts->records[1].kind, QString("information"));
        QCOMPARE(prompts->records[1].text,
                 QString("Restored the library database from its backup made %1.\n\nRead back "
                         "from their playlist files, newer than the backup: 1 playlist(s) "
                         "('Later'), 1 entr(ies), of which 1 not in the library yet (shown as "
                         "missing until a reconcile finds their files).")
                     .arg(StoreBackup::made_at(made).toString("yyyy-MM-dd HH:mm:ss")));
        QVERIFY(window);
        // Work begun at the start has to end first, or the queries below could read the store
        // while it is still changing.
        QVERIFY(wait_until_idle(*window));
        QStringList names;
        for (const StoreRow& r :
             store_sql(*window->ctx().db).execute("SELECT name FROM playlists ORDER BY name")) {
            names << r[0].toString();
        }
        QCOMPARE(names, (QStringList{"Later", "Road"}));
        // Road has no entries, so the one row is Later's. The file named the track by its absolute
        // path; the store keeps it relative to the application folder.
        QCOMPARE(store_sql(*window->ctx().db)
                     .execute("SELECT missing_path FROM playlist_tracks")
                     .front()[0]
                     .toString(),
                 QString("Library/gone.mp3"));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(fixtures::read_bytes(app.path() + "/" + kept[0]), QByteArray(4096, 'x'));
    }

    // Needs a user the folder's permissions apply to; as root, run through the next test.
    void read_only_folder_is_explained_in_a_box() {
        if (geteuid() == 0) {
            QSKIP("root writes anywhere; read_only_folder_as_nobody runs this as nobody");
        }
        QTemporaryDir app;
        // Read and execute without write: the folder can be entered and listed, but no file can be
        // created in it.
        QVERIFY(QFile::setPermissions(app.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        auto prompts = std::make_shared<ScriptedPrompts>();
        // Turning the result into a bool at once destroys any window within this statement, before
        // the permissions change back.
        const bool opened = bool(open_main_window(app.path(), prompts));
        // Write permission returns before the first check, since a failed check leaves the
        // function at once and the folder must still be removable.
        QFile::setPermissions(app.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
        QVERIFY(!opened);
        QCOMPARE(prompts->records.size(), 1);
        QCOMPARE(prompts->records[0].kind, QString("critical"));
        const QString text = prompts->records[0].text;
        QVERIFY2(text.startsWith(QString("Bramble cannot write to its folder %1.")
                                     .arg(QDir::toNativeSeparators(app.path()))),
                 qPrintable(text));
        QVERIFY2(text.contains("library.sqlite3") &&
                     text.contains("make that folder writable", Qt::CaseInsensitive),
                 qPrintable(text));
    }
    // Starts this same test program again as the user nobody, with the previous test as its single
    // argument, and judges the run by its exit code and output.
    void read_only_folder_as_nobody() {
        if (geteuid() != 0) {
            QSKIP("not root: read_only_folder_is_explained_in_a_box runs as this user");
        }
        const QString runuser = QStandardPaths::findExecutable("runuser");
        if (runuser.isEmpty()) {
            QSKIP("runuser is not available to drop privileges");
        }
        // A temporary folder nobody may write in, wherever the tests keep theirs.
        QTemporaryDir home;
        // QTemporaryDir makes a folder for its owner alone. The rights for others let the child, a
        // different user, enter it and create its own temporary folder inside.
        QVERIFY(QFile::setPermissions(home.path(),
                                      QFileDevice::ReadOther | QFileDevice::WriteOther |
                                          QFileDevice::ExeOther | QFileDevice::ReadOwner |
                                          QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcess child;
        // The child needs no display and gets a home and temporary folder it can write to. The
        // runtime folder of the calling user is dropped, as it belongs to someone else.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert("HOME", home.path());
        env.insert("TMPDIR", home.path());
        env.remove("XDG_RUNTIME_DIR");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setWorkingDirectory(home.path());
        child.start(runuser, {"-u", "nobody", "--", QCoreApplication::applicationFilePath(),
                              "read_only_folder_is_explained_in_a_box"});
        QVERIFY(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAll());
        // Being unable to start the program says nothing about the window, so that is a skip.
        // Other failures go on to the check below.
        if (out.contains("Permission denied") && !out.contains("PASS")) {
            QSKIP(qPrintable("nobody cannot run the test program: " + out));
        }
        // A skipped test also exits with 0, so the PASS line is needed to prove that the test
        // really ran.
        QVERIFY2(child.exitCode() == 0 && out.contains("PASS   : StartupTest::read_only_folder_"
                                                       "is_explained_in_a_box()"),
                 qPrintable(out));
    }

    // Closing the window stops its workers and waits for them: none outlives it, and what
    // they hand back runs as the window goes, told that it is quitting.
    void workers_end_with_the_window() {
        QTemporaryDir app;
        auto w = open_window(app.path(), std::make_shared<ScriptedPrompts>());
        QSemaphore started;
        std::atomic<bool> saw_stop = false;
        // Starts empty, so a finish step that never ran can be told from one that ran with false.
        std::optional<bool> finished_quitting;
        w->jobs().start(JobKind::Import, [&](const StopToken& stop) -> JobOwner::Finish {
            started.release();
            // The worker ends only when it is asked to, so a window that closed without asking
            // would leave the test hanging here.
            while (!stop.stop_requested()) {
                std::this_thread::yield();
            }
            saw_stop = true;
            return [&](bool quitting) { finished_quitting = quitting; };
        });
        // Waits until the worker is really running; otherwise the window could close before the
        // job had begun.
        started.acquire();
        // The worker writes to locals of this function, so reset() must not return before it has
        // ended. That is also why the results can be read straight after.
        w.reset();
        QVERIFY(saw_stop);
        QCOMPARE(finished_quitting, std::optional<bool>(true));
    }
};

// The class is declared in this source file, so the code moc generates for it has to be included
// here, after the class.
QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
