/*
 * Kills a rename or a batch edit at its most awkward moment and checks that file, tags, store row,
 * playlist entry and journal agree again afterwards. The kill is real: the operation runs in a
 * forked child that ends inside the after_move callback, so the parent finds on disk what a crash
 * would leave. The tests then recover, through a reconcile or by repeating the rename, and expect
 * an empty journal at the end. Two tests write the journal record by hand instead of killing a
 * process, and the last one covers leftover part files, which have no journal record.
 */
#include "app/library_layout.h"
#include "app/part_files.h"
#include "audio/tag_io.h"
#include "fileops/batch_editor.h"
#include "fileops/move_journal.h"
#include "fileops/track_renamer.h"
#include "reconcile/reconcile_worker.h"
#include "support/audio_fixtures.h"
#include "support/temp_library.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtTest>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

// A rename or batch edit whose process is killed right after the file moved, then the next
// start (a reconcile) or the same rename run again; and leftovers of a killed import.
class InterruptedMovesTest : public QObject {
    Q_OBJECT

    // Runs the operation in a child process that dies at the move seam: the file has moved,
    // its tags and row have not followed. Fails unless the seam was reached.
    static void killed_after_move(const std::function<void(const std::function<void()>&)>& op) {
        // The exit code carries the result back: 0 means the callback was reached, 3 means the
        // operation returned or threw before it.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // An exception must not leave this block, or the child would unwind into the test
            // runner and carry on as a second copy of it.
            try {
                // _exit runs no destructors and no exit handlers, so nothing on the child's stack
                // can tidy up its journal record or lock, just as in a kill.
                op([] { ::_exit(0); });
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    static void start_again(const TempLibrary& lib) {
        run_reconcile({lib.app, lib.app, 1, false}, lib.ctx->error_log, {});
    }

    // An empty list means that no move is pending. A journal folder that doesn't exist gives an
    // empty list too.
    static QStringList journal(const TempLibrary& lib) {
        return QDir(MoveJournal(lib.app).folder()).entryList(QDir::Files);
    }

private slots:
    // Both ways of recovering must end in the same state, so the rows share all checks after the
    // recovery step.
    void killed_rename_keeps_its_row_and_playlist_entry_data() {
        QTest::addColumn<bool>("run_again");
        QTest::newRow("next start") << false;
        QTest::newRow("same rename again") << true;
    }
    void killed_rename_keeps_its_row_and_playlist_entry() {
        QFETCH(bool, run_again);
        TempLibrary lib;
        const QString stored =
            lib.track("Library/Rock/Ann/Blue/01.mp3", {"Old", "Blue", "Ann", "Cy", "Rock"});
        const qint64 mix = lib.playlist("Mix", {stored});
        killed_after_move([&](const std::function<void()>& kill) {
            TrackRenamer renamer(*lib.ctx);
            renamer.after_move = kill;
            renamer.rename(stored, "New Name");
        });
        const QString moved = lib.abs("Library/Rock/Ann/Blue/New Name.mp3");
        QVERIFY(QFileInfo::exists(moved));
        // The file is at its new place while the row still names the old one. This is the split
        // that recovery has to close.
        QCOMPARE(lib.stored_tracks(), QStringList{stored});

        if (run_again) {
            // The old stored path is passed although no file is there any more. The call has to
            // finish the earlier move and report its target instead of failing on the missing
            // file.
            const auto result = TrackRenamer(*lib.ctx).rename(stored, "New Name");
            QCOMPARE(result.new_path, moved);
        } else {
            start_again(lib);
        }
        const QString now = lib.ctx->to_rel(moved);
        QCOMPARE(lib.stored_tracks(), QStringList{now});
        QCOMPARE(lib.stored_title(now), QString("New Name"));
        QCOMPARE(lib.playlist_paths(mix), QStringList{now});
        // The kill came before the tags were written, so the new title can only come from the
        // recovery. The other four values must come through unchanged.
        QCOMPARE(TagIO::read_basic(moved), (TagSet{"New Name", "Blue", "Ann", "Cy", "Rock"}));
        QCOMPARE(journal(lib), QStringList());
    }

    void killed_batch_edit_keeps_its_row_and_playlist_entry() {
        TempLibrary lib;
        const QString stored =
            lib.track("Library/Rock/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "Cy", "Rock"});
        const qint64 mix = lib.playlist("Mix", {stored});
        killed_after_move([&](const std::function<void()>& kill) {
            BatchEditor editor(*lib.ctx);
            editor.after_move = kill;
            // A nullopt leaves its value alone. Only the genre changes here, which moves the file
            // from Library/Rock to Library/Jazz under the same artist, album and file name.
            editor.apply({stored}, {std::nullopt, QString("Jazz"), std::nullopt, std::nullopt});
        });
        const QString moved = lib.abs("Library/Jazz/Ann/Blue/01.mp3");
        QVERIFY(QFileInfo::exists(moved));

        start_again(lib);
        const QString now = lib.ctx->to_rel(moved);
        QCOMPARE(lib.stored_tracks(), QStringList{now});
        QCOMPARE(lib.stored_title(now), QString("One"));
        QCOMPARE(lib.playlist_paths(mix), QStringList{now});
        QCOMPARE(TagIO::read_basic(moved), (TagSet{"One", "Blue", "Ann", "Cy", "Jazz"}));
        QCOMPARE(journal(lib), QStringList());
    }

    // A consolidation killed after moving a genre folder, before the store followed.
    void killed_folder_move_keeps_its_rows_and_playlist_entries() {
        TempLibrary lib;
        const QString stored =
            lib.track("Rock/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "Cy", "Rock"});
        const qint64 mix = lib.playlist("Mix", {stored});
        // QDir::rename does not create missing parent folders, so Library must exist before Rock
        // can move into it.
        QVERIFY(QDir().mkpath(lib.abs("Library")));
        {
            // The target is recorded before the folder is renamed. In that order a kill between
            // the two steps leaves a record of a move not made, never a moved folder without a
            // record.
            MoveJournal::Entry entry =
                MoveJournal(lib.app).begin({lib.ctx->to_rel(lib.abs("Rock")), {}, {}, {}, true});
            entry.record(lib.ctx->to_rel(lib.abs("Library/Rock")));
            QVERIFY(QDir().rename(lib.abs("Rock"), lib.abs("Library/Rock")));
        }
        start_again(lib);
        const QString now = lib.ctx->to_rel(lib.abs("Library/Rock/Ann/Blue/01.mp3"));
        QCOMPARE(lib.stored_tracks(), QStringList{now});
        QCOMPARE(lib.playlist_paths(mix), QStringList{now});
        QCOMPARE(journal(lib), QStringList());
    }

    // A move recorded but never made (killed before the file moved) changes nothing.
    void unmade_move_is_forgotten() {
        TempLibrary lib;
        const QString stored =
            lib.track("Library/Rock/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "Cy", "Rock"});
        const QByteArray before = fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/01.mp3"));
        {
            // The X values differ from everything in the real file, so a reconcile that applied
            // this record by mistake would change the bytes compared below.
            MoveJournal::Entry entry = MoveJournal(lib.app).begin(
                {stored, {}, TagSet{"X", "X", "X", "X", "X"}, QString("X"), false});
            entry.record(lib.ctx->to_rel(lib.abs("Library/Rock/Ann/Blue/X.mp3")));
        }
        // The entry has gone out of scope, yet its record is still there: only a finished or
        // recovered move clears it.
        QCOMPARE(journal(lib).size(), 1);
        start_again(lib);
        QCOMPARE(lib.stored_tracks(), QStringList{stored});
        QCOMPARE(fixtures::read_bytes(lib.abs("Library/Rock/Ann/Blue/01.mp3")), before);
        QCOMPARE(journal(lib), QStringList());
    }

    // Hidden copies a killed import or tag write left are removed at the next reconcile; one
    // still being written is not.
    void leftover_part_files_go_at_the_next_reconcile() {
        TempLibrary lib;
        lib.track("Library/Rock/Ann/Blue/01.mp3", {"One", "Blue", "Ann", "Cy", "Rock"});
        const QString left = fixtures::write_bytes(
            lib.abs("Library/Rock/Ann/Blue/.bramble-part-Ab12Cd"), QByteArray(300, 'x'));
        const QString dup = fixtures::write_bytes(
            duplicate_dir(lib.app) + "/Blue/.bramble-part-ZZ99zz", QByteArray(10, 'x'));
        // This name shares the prefix, but seven characters follow it where the two removed files
        // have six. The prefix alone must not be enough to delete a file.
        const QString user =
            fixtures::write_bytes(lib.abs("Library/Rock/Ann/Blue/.bramble-part-notours"), "keep");
        // QTemporaryFile deletes its file when destroyed, so this object has to live until the
        // last check for that check to mean anything.
        QTemporaryFile writing(part_file_template(lib.abs("Library/Rock/Ann/Blue")));
        QVERIFY(writing.open());
        hold_part_file(writing);

        start_again(lib);
        QVERIFY(!QFileInfo::exists(left));
        QVERIFY(!QFileInfo::exists(dup));
        QVERIFY(QFileInfo::exists(user));
        QVERIFY(QFileInfo::exists(writing.fileName()));
    }
};

QTEST_GUILESS_MAIN(InterruptedMovesTest)
#include "tst_interrupted_moves.moc"
