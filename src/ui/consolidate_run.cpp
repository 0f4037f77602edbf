/*
 * Carries the genre-folder consolidation from its menu action to the closing report. consolidate()
 * checks and asks first, then gives jobs_ a worker function; that function does the moving and
 * returns a second one, which ends the run with the final counts. Progress goes from the worker to
 * on_progress as queued calls, because widgets may be touched only on the UI thread. The action
 * stays disabled from the user's Yes until on_done.
 */
#include "ui/consolidate_run.h"

#include "app/error_log.h"
#include "context/app_context.h"
#include "ui/action_registry.h"
#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/library_root_controller.h"
#include "ui/prompts.h"

#include <QAction>
#include <QMetaObject>
#include <QStatusBar>
#include <memory>

ConsolidateRun::ConsolidateRun(QWidget& window, AppContext& ctx, Prompts& prompts,
                               QStatusBar& status_bar, JobOwner& jobs, JobStatusBar& job_bar,
                               LibraryRootController& root, ActionRegistry& actions)
    : QObject(&window), window_(window), ctx_(ctx), prompts_(prompts), status_bar_(status_bar),
      jobs_(jobs), job_bar_(job_bar), root_(root) {
    action_ = actions.add(QStringLiteral("file.consolidate"),
                          QStringLiteral("Move Genre Folders into 'Library'…"));
    connect(action_, &QAction::triggered, this, &ConsolidateRun::consolidate);
}

void ConsolidateRun::consolidate() {
    if (root_.refuse_while_unavailable(QStringLiteral("Consolidate"))) {
        return;
    }
    // No is the default button, so a stray Enter moves nothing.
    const auto answer = prompts_.question(
        &window_, QStringLiteral("Consolidate"),
        QStringLiteral(
            "Move all top-level genre folders into a 'Library' subfolder and update the database?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    // One consolidation at a time: a second one would only race the first for the folders.
    action_->setEnabled(false);
    job_bar_.show_busy();
    status_bar_.showMessage(QStringLiteral("Consolidating into 'Library'…"));

    // This has to come before the job starts, while no folder has moved yet.
    ctx_.before_change();
    // The consolidator and the log path are captured here, so the worker does not read ctx_ for
    // them. Copies of the function share the one consolidator through the shared_ptr.
    jobs_.start(
        JobKind::Consolidate,
        [this,
         consolidator = std::make_shared<LibraryConsolidator>(ctx_.app_dir, ctx_.root_dir,
                                                              ctx_.error_log, ctx_.db_options),
         log_path = ctx_.error_log_path](const StopToken& stop) -> JobOwner::Finish {
            const ConsolidateCounts counts = consolidator->run(stop, [this](int done, int total) {
                jobs_.worker_step(JobKind::Consolidate, done, total);
                // The owner joins this thread before the window's areas go.
                QMetaObject::invokeMethod(
                    this, [this, done, total] { on_progress(done, total); }, Qt::QueuedConnection);
            });
            return [this, counts, log_path](bool quitting) {
                // On quit the outcome goes to the log alone: no message box and no reload or
                // reconcile requests.
                if (quitting) {
                    ErrorLog(log_path).write(QStringLiteral("CONSOLIDATE"),
                                             QStringLiteral("Stopped on quit.\n") +
                                                 summary_text(counts));
                    return;
                }
                on_done(counts);
            };
        });
}

void ConsolidateRun::on_progress(int done, int total) {
    job_bar_.show_progress(done, total);
    status_bar_.showMessage(
        QStringLiteral("Consolidating into 'Library'\u2026 %1/%2").arg(done).arg(total));
}

// With 3 moved and 1 error this gives "Moved 3 folder(s) into 'Library'." and "Errors: 1"; a
// cancelled run puts the cancellation text on a line above them.
QString ConsolidateRun::summary_text(const ConsolidateCounts& counts) {
    const QString text = QStringLiteral("Moved %1 folder(s) into 'Library'.\nErrors: %2")
                             .arg(counts.moved)
                             .arg(counts.errors);
    return counts.cancelled ? cancelled_text(*counts.cancelled) + QLatin1Char('\n') + text : text;
}

// The bar, the action and both requests are dealt with before the message box, so none of them
// waits for the user to close it.
void ConsolidateRun::on_done(ConsolidateCounts counts) {
    job_bar_.reset_progress();
    status_bar_.clearMessage();
    action_->setEnabled(true);
    emit reload_requested();
    emit reconcile_requested(false);
    prompts_.information(&window_, QStringLiteral("Consolidate"), summary_text(counts));
}
