/*
 * Starts long jobs from a shown window, parks their worker thread after a chosen number of files
 * and then stops them with the Cancel button, Escape or by closing the window. Two semaphores
 * carry the handshake: the worker reports that it is parked and blocks, the test acts on the UI
 * thread, then lets the worker go on. Answers to prompts have to be queued before the action that
 * asks for them is triggered. Afterwards the message shown, the files on disk and the paths in the
 * store must tell the same story.
 */
#include "app/part_files.h"
#include "audio/tag_io.h"
#include "store/store_sql.h"
#include "support/audio_fixtures.h"
#include "support/file_listing.h"
#include "support/scripted_prompts.h"
#include "support/temp_library.h"
#include "support/tree_rows.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/batch_edit_dialog.h"
#include "ui/import_run.h"
#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/library_panel.h"

#include "ui/import_dialog.h"
#include <QStatusBar>

#include <QAction>
#include <QDirIterator>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <atomic>

namespace {

using fixtures::files_below;

// A file that can't be opened reads as an empty string, so a missing log fails the later text
// checks instead of stopping the helper.
QString read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Asks the database itself, not the tree, so a test can compare the rows with the disk. The ORDER
// BY gives the list a fixed order; callers compare it directly with paths from files_below.
QStringList stored_paths(MainWindow& w) {
    QStringList out;
    for (const StoreRow& row :
         store_sql(*w.ctx().db).execute("SELECT path FROM tracks ORDER BY path")) {
        out << row[0].toString();
    }
    return out;
}

// Three tracks of one album, the window shown with the album selected.
std::unique_ptr<MainWindow>
window_with_album_selected(TempLibrary& lib, const std::shared_ptr<ScriptedPrompts>& prompts) {
    // The folders repeat the genre, artist and album tags: "01" becomes
    // Library/Jazz/Ann/Blue/01.mp3 tagged Jazz, Ann, Blue. Changing the genre tag therefore also
    // means moving the file.
    for (const char* name : {"01", "02", "03"}) {
        lib.track(QString("Library/Jazz/Ann/Blue/%1.mp3").arg(name),
                  {name, "Blue", "Ann", "", "Jazz"});
    }
    auto w = open_window(lib.app, prompts);
    w->show();
    // QVERIFY returns without a value and can't be used in a function that returns one, so failure
    // is passed on as null and the callers check the pointer.
    if (!QTest::qWaitForWindowExposed(w.get())) {
        return nullptr;
    }
    w->library_panel().tree()->expandAll();
    select_rows(*w->library_panel().tree(),
                {find_row(*w->library_panel().tree(), {"Jazz", "Ann", "Blue"})});
    // Drops what was recorded while the window opened, so later counts of messages start at zero.
    // Tests queue their own answers after this call.
    prompts->clear();
    return w;
}

// Holds a worker of one kind after its n-th file, once armed, until released.
struct WorkerGate {
    // The hook keeps the address of this gate and stays installed in the JobOwner, so the gate
    // must remain in place while jobs of that window can reach the hook.
    WorkerGate(JobOwner& jobs, JobKind kind, int n) {
        jobs.set_worker_hook([this, kind, n](JobKind k, int done, int) {
            // The test is for equality, so one pass over the files is held once. A job that makes
            // two passes of the same kind, such as a batch edit that first reads and then writes,
            // would be held in both if the gate were armed from the start.
            if (k == kind && done == n && armed) {
                // The order matters: report first, then block. Blocking first would leave the test
                // waiting for a report that can't come.
                held.release();
                go_on.acquire();
            }
        });
    }
    // Polls instead of blocking in acquire, because the UI thread must keep running its event loop
    // for dialogs and queued signals to be handled before the worker gets to the held file. Gives
    // up after 60 seconds. A true result has used up the permit, so it stands for one hold.
    bool wait_held() {
        QElapsedTimer timer;
        timer.start();
        while (!held.tryAcquire()) {
            if (timer.elapsed() > 60000) {
                return false;
            }
            QTest::qWait(10);
        }
        return true;
    }
    void release() { go_on.release(); }

    // Set on the UI thread and read on the worker, hence atomic.
    std::atomic<bool> armed = false;
    QSemaphore held;
    QSemaphore go_on;
};

// While a job is held on its worker, the UI thread's timers fire and a click on the tree
// changes its selection.
bool answers_while_held(MainWindow& w) {
    int ticks = 0;
    QTimer timer;
    // The ticks are counted on the UI thread, so they grow just when its event loop turns. Three
    // ticks of 5 ms would take about 15 ms; the 5 second limit leaves room for a slow machine.
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);
    QTreeView* tree = w.library_panel().tree();
    const QModelIndex first = tree->model()->index(0, 0);
    // Item views take mouse events on their viewport, and visualRect is in viewport coordinates.
    // The click moves the selection to the first top-level row, so a caller that still needs the
    // album must select it again.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(first).center());
    if (!QTest::qWaitFor([&ticks] { return ticks >= 3; }, 5000)) {
        return false;
    }
    // In a tree without rows both indexes are invalid and compare equal, so there the ticks alone
    // decide.
    return tree->currentIndex() == first;
}

} // namespace

// Stopping long jobs from the window: the Cancel button and Escape.
class JobCancelTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void cancel_stops_an_import_between_files() {
        // The temporary folder is shared by the tests of this class, so those that import use
        // subfolders of their own.
        const QString app = tmp.path() + "/import-app";
        QVERIFY(QDir().mkpath(app));
        const QString src = tmp.path() + "/import-src";
        const int total = 40;
        // The source has no title and no album tag. The import is expected to fill them from the
        // file name and folder: Big/00.mp3 ends up with title "00", album "Big" and the artist
        // repeated as album artist.
        const QString first =
            fixtures::make_audio(src + "/Big/00.mp3", {"", "", "Band", "", "Rock"});
        for (int i = 1; i < total; ++i) {
            // The number is padded to two digits, so i = 7 gives 07.mp3. The copies have identical
            // content, yet the summary below expects no duplicates.
            QVERIFY(QFile::copy(first, src + QString("/Big/%1.mp3").arg(i, 2, 10, QChar('0'))));
        }
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        QVERIFY(w->job_status_bar().cancel_button()->isHidden());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        prompts->clear();

        // The worker waits after its third file until the test has pressed Cancel.
        QSemaphore third_done;
        QSemaphore go_on;
        // This hook belongs to the import's copying and is told the number of files processed. It
        // captures both semaphores by reference, so they must live until the worker has passed the
        // third file.
        w->import_run().set_worker_hook([&](int processed, int) {
            if (processed == 3) {
                third_done.release();
                go_on.acquire();
            }
        });
        // Two answers are queued before the trigger: the folder for the directory prompt, then
        // acceptance of the dialog that follows it.
        prompts->directories.push_back(src);
        prompts->dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
        w->actions().action("file.import")->trigger();
        // Looks at the permit without taking it, while the event loop keeps running so that the
        // prompts and the start of the job can be handled.
        QTRY_VERIFY_WITH_TIMEOUT(third_done.available() > 0, 60000);
        QVERIFY(w->job_status_bar().cancel_button()->isVisible());
        QTest::mouseClick(w->job_status_bar().cancel_button(), Qt::LeftButton);
        QVERIFY(!w->job_status_bar()
                     .cancel_button()
                     ->isEnabled()); // asked; the job finishes its file first
        go_on.release();

        QTRY_VERIFY_WITH_TIMEOUT(!prompts->of_kind("information").isEmpty(), 60000);
        QCOMPARE(prompts->of_kind("information")[0].title, QString("Import"));
        QCOMPARE(prompts->of_kind("information")[0].text,
                 QString("Cancelled after 3 of 40\nCopied: 3\nDuplicates moved: 0\nErrors: 0\n"
                         "Skipped (corrupt/unsupported): 0"));
        // Three whole, tagged copies and nothing else; the store follows them.
        QVERIFY(wait_until_idle(*w));
        const QStringList copies = files_below(app + "/Library");
        QCOMPARE(copies.size(), 3);
        QStringList stored;
        // The paths are relative to the Library folder and laid out as genre, artist, album. The
        // list built here keeps the order of files_below, which must match the sorted rows of the
        // store.
        for (const QString& rel : copies) {
            QVERIFY(rel.startsWith("Rock/Band/Big/"));
            QCOMPARE(TagIO::read_basic(app + "/Library/" + rel),
                     (TagSet{QFileInfo(rel).completeBaseName(), "Big", "Band", "Band", "Rock"}));
            stored << "Library/" + rel;
        }
        QCOMPARE(stored_paths(*w), stored);
        QVERIFY(w->job_status_bar().cancel_button()->isHidden());
    }

    // Closing the window while an import copies asks first (No keeps both); Yes stops the
    // import between files, waits for it and quits with the summary logged: whole, tagged
    // copies only, and the store follows the disk at the next start.
    void closing_during_an_import_asks_stops_and_quits() {
        const QString app = tmp.path() + "/close-app";
        QVERIFY(QDir().mkpath(app));
        const QString src = tmp.path() + "/close-src";
        const int total = 40;
        const QString first =
            fixtures::make_audio(src + "/Big/00.mp3", {"", "", "Band", "", "Rock"});
        for (int i = 1; i < total; ++i) {
            QVERIFY(QFile::copy(first, src + QString("/Big/%1.mp3").arg(i, 2, 10, QChar('0'))));
        }
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        prompts->clear();

        // The worker waits after its third file until it has been asked to stop.
        QSemaphore third_done;
        QSemaphore go_on;
        w->import_run().set_worker_hook([&](int processed, int) {
            if (processed == 3) {
                third_done.release();
                go_on.acquire();
            }
        });
        // Closing waits for the worker inside close(), so the test can't release it from the next
        // statement. The release comes from this signal instead, once the jobs have been asked to
        // stop and the third file is done. Further signals may add spare permits, which do no harm
        // because the worker acquires once.
        connect(&w->jobs(), &JobOwner::jobs_changed, this, [&] {
            if (w->jobs().all_asked_to_stop() && third_done.available() > 0) {
                go_on.release();
            }
        });
        prompts->directories.push_back(src);
        prompts->dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
        w->actions().action("file.import")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(third_done.available() > 0, 60000);

        // Yes is queued after this first attempt, so that the refused close runs on the default
        // button and leaves the import parked.
        QVERIFY(!w->close()); // no answer: the default, No
        QVERIFY(w->isVisible());
        prompts->questions.push_back(QMessageBox::Yes);
        QVERIFY(w->close());
        QCOMPARE(w->jobs().running(), 0);

        const auto questions = prompts->of_kind("question");
        QCOMPARE(questions.size(), 2);
        QCOMPARE(questions[0].text, QString("An import is running. Stop it and quit?"));
        QCOMPARE(questions[0].default_button, QMessageBox::No);
        // On quitting, the summary goes to the error log and no message box may appear; the log is
        // read next to find it there.
        QVERIFY(prompts->of_kind("information").isEmpty());
        const QString log = read_file(w->ctx().error_log_path);
        QVERIFY2(log.contains("Stopped on quit.") && log.contains("Cancelled after 3 of 40"),
                 qPrintable(log));
        const QStringList copies = files_below(app + "/Library");
        QCOMPARE(copies.size(), 3);
        for (const QString& rel : copies) {
            // A stop between files must not leave a partly written copy under its temporary name.
            QVERIFY(!is_part_file_name(QFileInfo(rel).fileName()));
            QCOMPARE(TagIO::read_basic(app + "/Library/" + rel),
                     (TagSet{QFileInfo(rel).completeBaseName(), "Big", "Band", "Band", "Rock"}));
        }
        // The first window has to be gone before a second one opens the same application folder.
        w.reset();

        auto again = open_window(app, prompts);
        QStringList stored;
        for (const QString& rel : copies) {
            stored << "Library/" + rel;
        }
        QCOMPARE(stored_paths(*again), stored);
    }

    // The edit runs on a worker: the window answers meanwhile, a command that would change
    // the same files is refused, and Escape stops the edit between two files.
    void escape_stops_a_batch_edit_between_files() {
        TempLibrary lib;
        auto prompts = std::make_shared<ScriptedPrompts>();
        const auto w = window_with_album_selected(lib, prompts);
        QVERIFY(w);
        WorkerGate gate(w->jobs(), JobKind::BatchEdit, 1);
        // This runs when the dialog appears, after the tags have been read. Arming the gate here
        // lets the reading pass go by and holds the first file of the editing pass.
        prompts->dialogs.push_back([&gate](QDialog& d) {
            dynamic_cast<BatchEditDialog&>(d).ed_genre->setText("Rock");
            gate.armed = true; // held after the first file edited, not read
            return int(QDialog::Accepted);
        });

        w->actions().action("edit.batch_edit")->trigger();
        QVERIFY(gate.wait_held());
        QVERIFY(answers_while_held(*w));
        // The check above clicked the first row. The album is selected again so that Delete is
        // aimed at the files the edit is working on.
        select_rows(*w->library_panel().tree(),
                    {find_row(*w->library_panel().tree(), {"Jazz", "Ann", "Blue"})});
        w->actions().action("edit.delete")->trigger();
        QCOMPARE(prompts->of_kind("warning").size(), 1);
        QCOMPARE(prompts->of_kind("warning")[0].title, QString("Delete"));
        QCOMPARE(prompts->of_kind("warning")[0].text,
                 QString("Wait until the running job has finished."));
        QVERIFY(prompts->of_kind("question").isEmpty());
        QTest::keyClick(w->library_panel().tree(), Qt::Key_Escape);
        QVERIFY(w->jobs().all_asked_to_stop());
        gate.release();

        QTRY_COMPARE_WITH_TIMEOUT(prompts->of_kind("information").size(), 1, 60000);
        QCOMPARE(prompts->of_kind("information")[0].text,
                 QString("Cancelled after 1 of 3\nMoved: 1\nErrors: 0\n"
                         "Skipped (corrupt/unsupported): 0"));
        // The first file was finished before the stop, so it has its new tag and its new folder;
        // the two others keep both old ones.
        QCOMPARE(TagIO::read_basic(lib.abs("Library/Rock/Ann/Blue/01.mp3")).genre, QString("Rock"));
        for (const char* rel : {"Library/Jazz/Ann/Blue/02.mp3", "Library/Jazz/Ann/Blue/03.mp3"}) {
            QCOMPARE(TagIO::read_basic(lib.abs(rel)).genre, QString("Jazz"));
        }
        // The row followed the file it moved, in the same step.
        QCOMPARE(stored_paths(*w),
                 (QStringList{"Library/Jazz/Ann/Blue/02.mp3", "Library/Jazz/Ann/Blue/03.mp3",
                              "Library/Rock/Ann/Blue/01.mp3"}));
        QVERIFY(wait_until_idle(*w));
        QVERIFY(w->job_status_bar().cancel_button()->isHidden());
        QVERIFY(w->job_status_bar().progress_bar()->isHidden());
    }

    // Reading the tags of a large selection before the dialog can be stopped too.
    void escape_while_reading_tags_opens_no_dialog() {
        TempLibrary lib;
        auto prompts = std::make_shared<ScriptedPrompts>();
        const auto w = window_with_album_selected(lib, prompts);
        QVERIFY(w);
        WorkerGate gate(w->jobs(), JobKind::BatchEdit, 1);
        // Armed before the trigger, in contrast to the test above, so the hold falls into the
        // reading pass that comes before the dialog.
        gate.armed = true;
        bool dialog_shown = false;
        prompts->dialogs.push_back([&dialog_shown](QDialog&) {
            dialog_shown = true;
            return int(QDialog::Rejected);
        });

        w->actions().action("edit.batch_edit")->trigger();
        QVERIFY(gate.wait_held());
        QTest::keyClick(w->library_panel().tree(), Qt::Key_Escape);
        gate.release();

        QTRY_COMPARE(w->statusBar()->currentMessage(),
                     QString("Batch Edit cancelled while reading tags; nothing was changed."));
        QVERIFY(!dialog_shown);
        // Beyond the missing dialog, no question, warning or summary may have been recorded; the
        // status bar is the sole report.
        QVERIFY(prompts->records.isEmpty());
        QVERIFY(w->job_status_bar().cancel_button()->isHidden());
    }

    // An undo stopped part-way leaves each file with its row, says how far it got, and the
    // same undo finishes the rest.
    void cancel_stops_an_undo_between_files_and_undo_finishes_it() {
        TempLibrary lib;
        auto prompts = std::make_shared<ScriptedPrompts>();
        const auto w = window_with_album_selected(lib, prompts);
        QVERIFY(w);
        prompts->dialogs.push_back([](QDialog& d) {
            dynamic_cast<BatchEditDialog&>(d).ed_genre->setText("Rock");
            return int(QDialog::Accepted);
        });
        w->actions().action("edit.batch_edit")->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(
            files_below(lib.abs("Library")),
            (QStringList{"Rock/Ann/Blue/01.mp3", "Rock/Ann/Blue/02.mp3", "Rock/Ann/Blue/03.mp3"}));
        // Removes the record of the batch edit, so the single information message expected below
        // can come from the undo alone.
        prompts->clear();

        WorkerGate gate(w->jobs(), JobKind::Undo, 1);
        gate.armed = true;
        w->actions().action("edit.undo")->trigger();
        QVERIFY(gate.wait_held());
        QVERIFY(!w->job_status_bar().progress_bar()->isHidden());
        QVERIFY(answers_while_held(*w));
        QTest::mouseClick(w->job_status_bar().cancel_button(), Qt::LeftButton);
        gate.release();

        QTRY_COMPARE_WITH_TIMEOUT(prompts->of_kind("information").size(), 1, 60000);
        QCOMPARE(prompts->of_kind("information")[0].title, QString("Undo"));
        QCOMPARE(prompts->of_kind("information")[0].text,
                 QString("Cancelled after 1 of 3\nThe rest of \"Batch edit\" is as it was; run "
                         "undo again to finish."));
        QVERIFY(wait_until_idle(*w));
        const QStringList halfway = files_below(lib.abs("Library"));
        QCOMPARE(halfway.size(), 3);
        // Counts the file that is back under Jazz without naming it, so the test doesn't depend on
        // the order in which undo works through the files.
        QCOMPARE(halfway.filter("Jazz/").size(), 1);
        QStringList on_disk;
        for (const QString& rel : halfway) {
            on_disk << "Library/" + rel;
        }
        QCOMPARE(stored_paths(*w), on_disk);

        // The second undo is the same kind of job and starts counting again. With the gate still
        // armed it would park after its first file and nobody would release it.
        gate.armed = false;
        w->actions().action("edit.undo")->trigger();
        QVERIFY(wait_until_idle(*w));
        QCOMPARE(
            files_below(lib.abs("Library")),
            (QStringList{"Jazz/Ann/Blue/01.mp3", "Jazz/Ann/Blue/02.mp3", "Jazz/Ann/Blue/03.mp3"}));
        QCOMPARE(stored_paths(*w),
                 (QStringList{"Library/Jazz/Ann/Blue/01.mp3", "Library/Jazz/Ann/Blue/02.mp3",
                              "Library/Jazz/Ann/Blue/03.mp3"}));
        QVERIFY(prompts->of_kind("warning").isEmpty());
    }

    // A delete stopped part-way: the files recycled so far are gone with their rows, the
    // rest stay where they were with theirs.
    void cancel_stops_a_delete_between_files() {
        TempLibrary lib;
        auto prompts = std::make_shared<ScriptedPrompts>();
        const auto w = window_with_album_selected(lib, prompts);
        QVERIFY(w);
        WorkerGate gate(w->jobs(), JobKind::Delete, 1);
        gate.armed = true;
        // Delete asks for confirmation before it starts; without this answer the worker would have
        // nothing to do.
        prompts->questions.push_back(QMessageBox::Yes);
        w->actions().action("edit.delete")->trigger();
        QVERIFY(gate.wait_held());
        QVERIFY(answers_while_held(*w));
        QTest::mouseClick(w->job_status_bar().cancel_button(), Qt::LeftButton);
        gate.release();

        QTRY_COMPARE_WITH_TIMEOUT(prompts->of_kind("information").size(), 1, 60000);
        QCOMPARE(prompts->of_kind("information")[0].title, QString("Delete"));
        QCOMPARE(prompts->of_kind("information")[0].text, QString("Cancelled after 1 of 3"));
        // A recycled file keeps its path below the bin, from Library downwards.
        QVERIFY(QFileInfo::exists(lib.app + "_RECYCLE_BIN/Library/Jazz/Ann/Blue/01.mp3"));
        QCOMPARE(files_below(lib.abs("Library")),
                 (QStringList{"Jazz/Ann/Blue/02.mp3", "Jazz/Ann/Blue/03.mp3"}));
        QCOMPARE(stored_paths(*w),
                 (QStringList{"Library/Jazz/Ann/Blue/02.mp3", "Library/Jazz/Ann/Blue/03.mp3"}));
        QVERIFY(wait_until_idle(*w));
    }

    // The import's plan is made on a worker; a cancel there opens no dry run.
    void cancel_while_planning_an_import_opens_no_dry_run() {
        const QString app = tmp.path() + "/plan-app";
        QVERIFY(QDir().mkpath(app));
        const QString src = tmp.path() + "/plan-src";
        const QString first =
            fixtures::make_audio(src + "/Big/00.mp3", {"", "", "Band", "", "Rock"});
        for (int i = 1; i < 10; ++i) {
            QVERIFY(QFile::copy(first, src + QString("/Big/%1.mp3").arg(i, 2, 10, QChar('0'))));
        }
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app, prompts);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        prompts->clear();
        // Uses the hook of the JobOwner, not the one of the import run, and so catches the
        // planning pass, which also counts as an Import job.
        WorkerGate gate(w->jobs(), JobKind::Import, 1);
        gate.armed = true;
        prompts->directories.push_back(src);
        prompts->dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });

        w->actions().action("file.import")->trigger();
        QVERIFY(gate.wait_held());
        QVERIFY(answers_while_held(*w));
        QTest::mouseClick(w->job_status_bar().cancel_button(), Qt::LeftButton);
        gate.release();

        QTRY_COMPARE(w->statusBar()->currentMessage(),
                     QString("Import cancelled while reading tags; nothing was changed."));
        QVERIFY(prompts->of_kind("dialog").isEmpty());
        QVERIFY(wait_until_idle(*w));
        QVERIFY(files_below(app + "/Library").isEmpty());
        // The queued answer is still there, so no dialog has used it up.
        QCOMPARE(prompts->dialogs.size(), std::size_t(1));
    }
};

// Supplies main, creates the application object and runs the private slots as tests. The moc
// output is included after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(JobCancelTest)
#include "tst_job_cancel.moc"
