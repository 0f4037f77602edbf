#include "audio/tag_io.h"
#include "fileops/batch_editor.h"
#include "fileops/move_journal.h"
#include "fileops/store_write_lock.h"
#include "fileops/track_recycler.h"
#include "fileops/track_renamer.h"
#include "reconcile/reconcile_worker.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/file_listing.h"
#include "support/temp_library.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

// Edits, renames and deletes take the store's write lock before they touch a file: a store
// that stays locked leaves every file as it was, and a row that cannot follow a changed file
// is made to follow it later, keeping its id and so its playlist entries.
class StoreWriteLockTest : public QObject {
    Q_OBJECT

    // Runs one operation on the track the way its command does; gives what the user is told.
    static QString run(const QString& op, TempLibrary& lib, const QString& stored) {
        AppContext& ctx = *lib.ctx;
        try {
            if (op == "edit") {
                const BatchEditor::Counts counts = BatchEditor(ctx).apply(
                    {stored}, {QString("Zed"), QString("Jazz"), std::nullopt, std::nullopt});
                return BatchEditor::summary_text(counts);
            }
            if (op == "rename") {
                TrackRenamer(ctx).rename(stored, "New Name");
            } else {
                TrackRecycler(ctx).recycle({stored});
            }
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }

    static QStringList journal(const TempLibrary& lib) {
        return QDir(MoveJournal(lib.app).folder()).entryList(QDir::Files);
    }

    static qint64 track_id(TempLibrary& lib, const QString& stored) {
        const StoreRows rows =
            store_sql(*lib.ctx->db).execute("SELECT id FROM tracks WHERE path = ?", {stored});
        return rows.empty() ? -1 : rows.front()[0].toLongLong();
    }

private slots:
    void a_locked_store_changes_nothing_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("told");
        QTest::newRow("edit") << "edit"
                              << "Stopped: 1 file(s) not changed. The library database is in use "
                                 "by another program (";
        QTest::newRow("rename") << "rename"
                                << "The library database is in use by another program (";
        QTest::newRow("rm") << "rm"
                            << "The library database is in use by another program (";
    }
    void a_locked_store_changes_nothing() {
        QFETCH(QString, op);
        QFETCH(QString, told);
        TempLibrary lib;
        const QString stored =
            lib.track("Library/Rock/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "Cy", "Rock"});
        const qint64 mix = lib.playlist("Mix", {stored});
        const QStringList files = fixtures::files_below(lib.app + "/Library");
        const QByteArray bytes = fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/01.mp3"));
        lib.ctx->db->set_busy_limit_ms(200);

        LibraryDB holder(lib.app);
        holder.begin_bulk();
        const QString text = run(op, lib, stored);
        holder.end_bulk();

        QVERIFY2(text.contains(told) && text.contains("stayed locked"), qPrintable(text));
        if (op != "edit") {
            QVERIFY2(text.endsWith(" Nothing was changed."), qPrintable(text));
        }
        QCOMPARE(fixtures::files_below(lib.app + "/Library"), files);
        QCOMPARE(fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/01.mp3")), bytes);
        QVERIFY(!QFileInfo::exists(lib.app + "_RECYCLE_BIN/Library"));
        QCOMPARE(lib.stored_tracks(), QStringList{stored});
        QCOMPARE(lib.playlist_paths(mix), QStringList{stored});
        QCOMPARE(journal(lib), QStringList());
    }

    // A batch stops at the first file the store refuses: the files after it are not touched
    // and do not each wait again.
    void a_batch_stops_where_the_store_stays_locked() {
        TempLibrary lib;
        const QString one =
            lib.track("Library/Rock/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "", "Rock"});
        const QString two =
            lib.track("Library/Rock/Ann/Blue/02.mp3", {"Two", "Blue", "Ann", "", "Rock"});
        const QStringList files = fixtures::files_below(lib.app + "/Library");
        lib.ctx->db->set_busy_limit_ms(100);
        LibraryDB holder(lib.app);
        holder.begin_bulk();
        const BatchEditor::Counts counts = BatchEditor(*lib.ctx).apply(
            {one, two}, {std::nullopt, QString("Jazz"), std::nullopt, std::nullopt});
        holder.end_bulk();
        QCOMPARE(counts.not_done, 2);
        QCOMPARE(counts.moved, 0);
        QCOMPARE(counts.errors, 0);
        QCOMPARE(fixtures::files_below(lib.app + "/Library"), files);
    }

    // The row update fails after the file changed (here a trigger refuses it); the record
    // left behind makes the next reconcile point the same row at the file.
    void a_row_that_could_not_follow_is_finished_later_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("now");
        QTest::newRow("edit") << "edit"
                              << "Library/Jazz/Ann/Zed/01.mp3";
        QTest::newRow("rename") << "rename"
                                << "Library/Rock/Ann/Blue/New Name.mp3";
    }
    void a_row_that_could_not_follow_is_finished_later() {
        QFETCH(QString, op);
        QFETCH(QString, now);
        TempLibrary lib;
        const QString stored =
            lib.track("Library/Rock/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "Cy", "Rock"});
        const qint64 mix = lib.playlist("Mix", {stored});
        const qint64 id = track_id(lib, stored);
        store_sql(*lib.ctx->db)
            .execute("CREATE TRIGGER refuse BEFORE UPDATE OF path ON tracks "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");

        const QString text = run(op, lib, stored);
        QVERIFY(QFileInfo::exists(lib.abs(now)));
        QCOMPARE(lib.stored_tracks(), QStringList{stored});
        if (op == "rename") {
            QVERIFY2(text.startsWith("The file was renamed to New Name.mp3, but the library "
                                     "database could not follow yet"),
                     qPrintable(text));
        } else {
            QVERIFY2(text.contains("Errors: 1"), qPrintable(text));
        }
        QCOMPARE(journal(lib).size(), 1);

        store_sql(*lib.ctx->db).execute("DROP TRIGGER refuse");
        run_reconcile({lib.app, lib.app, 1, false}, lib.ctx->error_log, {});
        const QString moved = lib.ctx->to_rel(lib.abs(now));
        QCOMPARE(lib.stored_tracks(), QStringList{moved});
        QCOMPARE(track_id(lib, moved), id);
        QCOMPARE(lib.playlist_paths(mix), QStringList{moved});
        QCOMPARE(journal(lib), QStringList());
    }

    // Recovery removes a lock whose process is gone and whose record was never written, and
    // leaves one that a running process holds.
    void a_lock_left_without_its_record_is_removed() {
        TempLibrary lib;
        const QString folder = MoveJournal(lib.app).folder();
        QVERIFY(QDir().mkpath(folder));
        const QString dead = folder + "/dead.lock";
        // Taken by a process that then ends without letting go, as a killed edit does.
        const pid_t pid = ::fork();
        if (pid == 0) {
            QLockFile lock(dead);
            ::_exit(lock.tryLock(0) ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(QFileInfo::exists(dead));
        QLockFile live(folder + "/live.lock");
        QVERIFY(live.tryLock(0));

        MoveJournal(lib.app).recover(*lib.ctx->db, lib.ctx->paths, lib.ctx->error_log);
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(QFileInfo::exists(folder + "/live.lock"));
    }
};

QTEST_GUILESS_MAIN(StoreWriteLockTest)
#include "tst_store_write_lock.moc"
