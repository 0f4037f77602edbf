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
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

namespace {

using fixtures::files_below;

QString read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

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
    for (const char* name : {"01", "02", "03"}) {
        lib.track(QString("Library/Jazz/Ann/Blue/%1.mp3").arg(name),
                  {name, "Blue", "Ann", "", "Jazz"});
    }
    auto w = open_window(lib.app, prompts);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) {
        return nullptr;
    }
    w->library_panel().tree()->expandAll();
    select_rows(*w->library_panel().tree(),
                {find_row(*w->library_panel().tree(), {"Jazz", "Ann", "Blue"})});
    prompts->clear();
    return w;
}

} // namespace

// Stopping long jobs from the window: the Cancel button and Escape.
class JobCancelTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void cancel_stops_an_import_between_files() {
        const QString app = tmp.path() + "/import-app";
        QVERIFY(QDir().mkpath(app));
        const QString src = tmp.path() + "/import-src";
        const int total = 40;
        const QString first =
            fixtures::make_audio(src + "/Big/00.mp3", {"", "", "Band", "", "Rock"});
        for (int i = 1; i < total; ++i) {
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
        w->import_run().set_worker_hook([&](int processed, int) {
            if (processed == 3) {
                third_done.release();
                go_on.acquire();
            }
        });
        prompts->directories.push_back(src);
        prompts->dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
        w->actions().action("file.import")->trigger();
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
        connect(&w->jobs(), &JobOwner::jobs_changed, this, [&] {
            if (w->jobs().all_asked_to_stop() && third_done.available() > 0) {
                go_on.release();
            }
        });
        prompts->directories.push_back(src);
        prompts->dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
        w->actions().action("file.import")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(third_done.available() > 0, 60000);

        QVERIFY(!w->close()); // no answer: the default, No
        QVERIFY(w->isVisible());
        prompts->questions.push_back(QMessageBox::Yes);
        QVERIFY(w->close());
        QCOMPARE(w->jobs().running(), 0);

        const auto questions = prompts->of_kind("question");
        QCOMPARE(questions.size(), 2);
        QCOMPARE(questions[0].text, QString("An import is running. Stop it and quit?"));
        QCOMPARE(questions[0].default_button, QMessageBox::No);
        QVERIFY(prompts->of_kind("information").isEmpty());
        const QString log = read_file(w->ctx().error_log_path);
        QVERIFY2(log.contains("Stopped on quit.") && log.contains("Cancelled after 3 of 40"),
                 qPrintable(log));
        const QStringList copies = files_below(app + "/Library");
        QCOMPARE(copies.size(), 3);
        for (const QString& rel : copies) {
            QVERIFY(!is_part_file_name(QFileInfo(rel).fileName()));
            QCOMPARE(TagIO::read_basic(app + "/Library/" + rel),
                     (TagSet{QFileInfo(rel).completeBaseName(), "Big", "Band", "Band", "Rock"}));
        }
        w.reset();

        auto again = open_window(app, prompts);
        QStringList stored;
        for (const QString& rel : copies) {
            stored << "Library/" + rel;
        }
        QCOMPARE(stored_paths(*again), stored);
    }

    void escape_stops_a_batch_edit_between_files() {
        TempLibrary lib;
        auto prompts = std::make_shared<ScriptedPrompts>();
        const auto w = window_with_album_selected(lib, prompts);
        QVERIFY(w);
        int deletes = 0;
        connect(w->actions().action("edit.delete"), &QAction::triggered, [&deletes] { ++deletes; });
        prompts->dialogs.push_back([&w](QDialog& d) {
            dynamic_cast<BatchEditDialog&>(d).ed_genre->setText("Rock");
            // Pressed while the first file is being edited: seen after it. Other keys are
            // held back meanwhile.
            QTimer::singleShot(0, w.get(), [&w] {
                QTest::keyClick(w->library_panel().tree(), Qt::Key_Delete);
                QTest::keyClick(w->library_panel().tree(), Qt::Key_Escape);
            });
            return int(QDialog::Accepted);
        });

        w->actions().action("edit.batch_edit")->trigger();

        const auto boxes = prompts->of_kind("information");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QString("Cancelled after 1 of 3\nMoved: 1\nErrors: 0\n"
                                        "Skipped (corrupt/unsupported): 0"));
        QCOMPARE(deletes, 0);
        QCOMPARE(TagIO::read_basic(lib.abs("Library/Rock/Ann/Blue/01.mp3")).genre, QString("Rock"));
        for (const char* rel : {"Library/Jazz/Ann/Blue/02.mp3", "Library/Jazz/Ann/Blue/03.mp3"}) {
            QCOMPARE(TagIO::read_basic(lib.abs(rel)).genre, QString("Jazz"));
        }
        // The quiet reconcile that follows can be cancelled too; then nothing is left to stop.
        QVERIFY(wait_until_idle(*w));
        QVERIFY(w->job_status_bar().cancel_button()->isHidden());
    }

    // Reading the tags of a large selection before the dialog can be stopped too.
    void escape_while_reading_tags_opens_no_dialog() {
        TempLibrary lib;
        auto prompts = std::make_shared<ScriptedPrompts>();
        const auto w = window_with_album_selected(lib, prompts);
        QVERIFY(w);
        bool dialog_shown = false;
        prompts->dialogs.push_back([&dialog_shown](QDialog&) {
            dialog_shown = true;
            return int(QDialog::Rejected);
        });
        // Seen after the first file is read.
        QTimer::singleShot(0, w.get(),
                           [&w] { QTest::keyClick(w->library_panel().tree(), Qt::Key_Escape); });

        w->actions().action("edit.batch_edit")->trigger();

        QVERIFY(!dialog_shown);
        QVERIFY(prompts->records.isEmpty());
        QCOMPARE(w->statusBar()->currentMessage(),
                 QString("Batch Edit cancelled while reading tags; nothing was changed."));
        QVERIFY(w->job_status_bar().cancel_button()->isHidden());
    }
};

QTEST_MAIN(JobCancelTest)
#include "tst_job_cancel.moc"
