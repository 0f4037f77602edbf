/*
 * Fills an application folder with leftovers of dead processes next to the same kinds of files
 * held by a living one, then opens the store as a program start does. Afterwards the dead ones
 * must be gone, and the held ones and a finished backup must remain. A second start then meets an
 * undo lock that is in use.
 */
#include "app/part_files.h"
#include "context/app_context.h"
#include "store/undo_history.h"
#include "support/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The undo lock as a killed undo leaves it: taken by a process that is gone.
void leave_dead_lock(const QString& path) {
    // A real second process is needed, since the lock file records the pid of its owner. The child
    // leaves through _exit(), which skips destructors; ~QLockFile would otherwise unlock and
    // remove the file.
    const pid_t pid = ::fork();
    if (pid == 0) {
        QLockFile lock(path);
        ::_exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    // Waiting also reaps the child. Unreaped, it would stay a zombie whose pid still looks alive.
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(QFile::exists(path));
}

} // namespace

// The start of either program removes what a killed process left in the application folder,
// and only that: what a living process holds stays.
class LeftoversTest : public QObject {
    Q_OBJECT

private slots:
    void the_start_removes_only_what_a_dead_process_left() {
        QTemporaryDir dir;
        const QString app = dir.path();
        const QString lock = UndoHistory::lock_path(app);
        leave_dead_lock(lock);

        const QString dead_store = app + "/.bramble-new-store-Ab12Cd";
        fixtures::write_bytes(dead_store + "/library.sqlite3", QByteArray(4096, '\0'));
        const QString live_store = app + "/.bramble-new-store-Ef34Gh";
        fixtures::write_bytes(live_store + "/library.sqlite3", QByteArray(4096, '\0'));
        // Held by this test process until the end of the scope, so it covers both starts below.
        const FolderHold holding_store(live_store);

        const QString backups = app + "/backups/";
        const QString dead_part = backups + "library-2026-03-01-090000.sqlite3.part-1f2e";
        fixtures::write_bytes(dead_part, "half a copy");
        // The journal SQLite keeps beside a database must go together with its part file.
        fixtures::write_bytes(dead_part + "-journal", "its journal");
        const QString live_part = backups + "library-2026-03-01-100000.sqlite3.part-3c4d";
        fixtures::write_bytes(live_part, "being written");
        QFile writing(live_part);
        // The file stays open, and so held, while the store is opened.
        QVERIFY(writing.open(QIODevice::ReadWrite));
        hold_part_file(writing);
        // Older than both part files, but without the ".part-" ending it is a complete backup.
        const QString backup = backups + "library-2026-03-01-080000.sqlite3";
        fixtures::write_bytes(backup, "a finished backup");

        AppContext ctx(app);
        ctx.open_store();
        QVERIFY(!QFile::exists(lock));
        QVERIFY(!QFileInfo::exists(dead_store));
        QVERIFY(!QFile::exists(dead_part));
        QVERIFY(!QFile::exists(dead_part + "-journal"));
        QVERIFY(QFile::exists(live_store + "/library.sqlite3"));
        QVERIFY(QFile::exists(live_part));
        QVERIFY(QFile::exists(backup));
        QVERIFY(QFile::exists(app + "/library.sqlite3"));

        // An undo running in a living process keeps its lock.
        QLockFile running(lock);
        // This succeeds at once because the first start removed the dead lock. The owner is now
        // this living process.
        QVERIFY(running.tryLock(0));
        AppContext(app).open_store();
        QVERIFY(QFile::exists(lock));
    }
};

QTEST_GUILESS_MAIN(LeftoversTest)
#include "tst_leftovers.moc"
