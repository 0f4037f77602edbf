// The window's long jobs at a size a user meets: a batch edit of every track, its undo, a delete
// of every track to the recycle folder, and a redo stopped by Cancel. For each: how long it ran,
// how many times its progress bar moved, and the longest the window's thread was away from its
// event loop meanwhile (the largest gap between two ticks of a 5 ms timer; a click waits at most
// that long). Usage: jobs_bench APP_DIR, an application folder whose library root holds the files
// and has been reconciled (bramble-cli reconcile). The files are changed: give it a copy.
#include "silent_prompts.h"
#include "ui/action_registry.h"
#include "ui/batch_edit_dialog.h"
#include "ui/bramble_application.h"
#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/library_panel.h"
#include "ui/main_window.h"

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <cstdio>

namespace {

// Says yes, fills the batch edit with a new genre, and answers nothing else.
class BenchPrompts : public SilentPrompts {
public:
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&,
                                         QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton) override {
        return QMessageBox::Yes;
    }
    int run_dialog(QDialog& dialog) override {
        if (auto* edit = dynamic_cast<BatchEditDialog*>(&dialog)) {
            edit->ed_genre->setText(QStringLiteral("Bench"));
            return QDialog::Accepted;
        }
        return QDialog::Rejected;
    }
};

struct Run {
    double seconds = 0;
    int progress_moves = 0;
    double longest_gap_ms = 0;
};

// Triggers the action (none: only waits), then runs the event loop until no job is left;
// cancel_after_ms >= 0 presses Cancel that long after the start.
Run run_job(MainWindow& w, const char* action_id, int cancel_after_ms = -1) {
    Run run;
    QElapsedTimer clock;
    QElapsedTimer since_tick;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.longest_gap_ms = std::max(run.longest_gap_ms, since_tick.nsecsElapsed() / 1e6);
        since_tick.restart();
    });
    const QMetaObject::Connection moves =
        QObject::connect(w.job_status_bar().progress_bar(), &QProgressBar::valueChanged,
                         [&run] { ++run.progress_moves; });
    QEventLoop loop;
    // Done when no job has run for 300 ms: a batch edit is a job reading the tags, the dialog,
    // then the job that edits.
    QTimer settle;
    settle.setSingleShot(true);
    settle.setInterval(300);
    QObject::connect(&settle, &QTimer::timeout, [&] {
        if (w.jobs().running() == 0) {
            loop.quit();
        }
    });
    const QMetaObject::Connection done = QObject::connect(&w.jobs(), &JobOwner::jobs_changed, [&] {
        if (w.jobs().running() == 0) {
            settle.start();
        }
    });
    if (cancel_after_ms >= 0) {
        QTimer::singleShot(cancel_after_ms, &w,
                           [&w] { w.actions().action(QStringLiteral("job.cancel"))->trigger(); });
    }
    clock.start();
    since_tick.start();
    ticker.start();
    if (action_id) {
        w.actions().action(QString::fromLatin1(action_id))->trigger();
    }
    if (w.jobs().running() > 0) {
        loop.exec();
    }
    // Without the settling wait.
    run.seconds = std::max(0.0, clock.nsecsElapsed() / 1e9 - 0.3);
    QObject::disconnect(moves);
    QObject::disconnect(done);
    return run;
}

void report(const char* name, int tracks, const Run& run) {
    std::printf("%-28s tracks %5d  %7.2f s  progress moved %5d times  longest gap %6.1f ms\n", name,
                tracks, run.seconds, run.progress_moves, run.longest_gap_ms);
}

int select_every_track(MainWindow& w) {
    // Only albums and tracks stand for tracks in a selection: every row is shown first.
    w.actions().action(QStringLiteral("view.expand_all"))->trigger();
    w.actions().action(QStringLiteral("edit.select_all"))->trigger();
    return int(w.library_panel().selected_track_paths().size());
}

} // namespace

int main(int argc, char* argv[]) {
    BrambleApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: jobs_bench APP_DIR\n");
        return 2;
    }
    MainWindow w(QString::fromLocal8Bit(argv[1]), std::make_shared<BenchPrompts>());
    w.show();
    // The start-up reconcile first.
    run_job(w, nullptr);

    const int tracks = select_every_track(w);
    report("batch edit (genre)", tracks, run_job(w, "edit.batch_edit"));
    report("undo of the batch edit", tracks, run_job(w, "edit.undo"));
    report("redo, Cancel after 1 s", tracks, run_job(w, "edit.redo", 1000));
    report("redo again: the rest", tracks, run_job(w, "edit.redo"));
    const int to_delete = select_every_track(w);
    report("delete to the recycle folder", to_delete, run_job(w, "edit.delete"));
    return 0;
}
