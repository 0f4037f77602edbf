/*
 * Offers the next undo and redo step of the recorded history in the menu and carries the chosen
 * one out in the background. A triggered action goes through run(), which starts a job on a worker
 * with its own context; progress comes back through on_progress() and the outcome through
 * on_done(). Both write to the shared status bar and job bar, and on_done() also emits changed()
 * when the views may need to reload. refresh() brings the menu in line with the history, on a
 * timer and when a job is done.
 */
#include "ui/undo_actions.h"

#include "context/app_context.h"
#include "fileops/store_write_lock.h"
#include "fileops/undo_runner.h"
#include "store/store_messages.h"
#include "store/undo_history.h"
#include "ui/action_registry.h"
#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/prompts.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QStatusBar>
#include <QTimer>
#include <memory>

namespace {

// How long an outcome stays in the status bar. Progress messages are shown without a timeout, so
// on_done() or a failed start has to clear them.
constexpr int STATUS_MS = 5000;
// Changes made by bramble-cli meanwhile show in the menu this soon.
constexpr int POLL_MS = 2000;

} // namespace

// The window becomes the QObject parent and so deletes this object; the other references must stay
// valid until then.
UndoActions::UndoActions(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                         JobOwner& jobs, JobStatusBar& job_bar, ActionRegistry& actions)
    : QObject(&window), window_(window), ctx_(ctx), prompts_(prompts), status_bar_(status_bar),
      jobs_(jobs), job_bar_(job_bar),
      undo_(actions.add(QStringLiteral("edit.undo"), QStringLiteral("Undo"),
                        QKeySequence(Qt::CTRL | Qt::Key_Z))),
      redo_(actions.add(QStringLiteral("edit.redo"), QStringLiteral("Redo"),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z))),
      poll_(new QTimer(this)) {
    // setShortcuts() replaces the whole list, so Ctrl+Shift+Z is named again beside Ctrl+Y.
    redo_->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    connect(undo_, &QAction::triggered, this, &UndoActions::undo);
    connect(redo_, &QAction::triggered, this, &UndoActions::redo);
    connect(poll_, &QTimer::timeout, this, &UndoActions::refresh);
    poll_->start(POLL_MS);
    // Without this first call the actions would keep their bare texts until the timer fires for
    // the first time.
    refresh();
}

void UndoActions::refresh() {
    std::optional<UndoHistory::Step> next_undo;
    std::optional<UndoHistory::Step> next_redo;
    try {
        // Nothing recorded yet: no file is made just to look.
        if (QFileInfo::exists(QDir(ctx_.app_dir).filePath(QStringLiteral("history.sqlite3")))) {
            UndoHistory history = UndoHistory::look(ctx_.app_dir);
            next_undo = history.next_undo();
            next_redo = history.next_redo();
        }
    } catch (...) {
        // An unreadable history offers nothing.
    }
    // With a next step labelled Batch edit the entry reads Undo "Batch edit"; without one it falls
    // back to the bare word and is disabled.
    undo_->setText(next_undo ? QStringLiteral("Undo \"%1\"").arg(next_undo->label)
                             : QStringLiteral("Undo"));
    undo_->setEnabled(next_undo.has_value());
    redo_->setText(next_redo ? QStringLiteral("Redo \"%1\"").arg(next_redo->label)
                             : QStringLiteral("Redo"));
    redo_->setEnabled(next_redo.has_value());
}

// A step that counts no tracks is told by its label alone: "Batch edit" with 0 tracks gives
// "Undone: Batch edit", with 1 it ends in "(1 track)".
QString UndoActions::done_text(const QString& label, int tracks, bool undo) {
    QString text = (undo ? QStringLiteral("Undone: ") : QStringLiteral("Redone: ")) + label;
    if (tracks > 0) {
        text +=
            tracks == 1 ? QStringLiteral(" (1 track)") : QStringLiteral(" (%1 tracks)").arg(tracks);
    }
    return text;
}

void UndoActions::undo() {
    run(true);
}

void UndoActions::redo() {
    run(false);
}

void UndoActions::run(bool undo) {
    const QString title = undo ? QStringLiteral("Undo") : QStringLiteral("Redo");
    // A running job of any kind blocks the step. The request is dropped with a warning, not
    // queued.
    if (jobs_.running() > 0) {
        prompts_.warning(&window_, title, JobOwner::wait_text());
        return;
    }
    job_bar_.show_busy();
    status_bar_.showMessage(title + QStringLiteral("\u2026"));
    // The worker's context is made here, on the calling thread, when the lambda is created. It is
    // held by a shared_ptr because the job and the Finish function it returns both use it.
    const int job = jobs_.start(
        undo ? JobKind::Undo : JobKind::Redo,
        [this, undo, worker = std::shared_ptr<AppContext>(ctx_.for_worker())](
            const StopToken& stop) -> JobOwner::Finish {
            // An exception leaves result empty and is turned into words on the worker, so
            // on_done() receives plain values and nothing is thrown out of the job.
            std::optional<UndoRunner::Result> result;
            QString failure;
            try {
                worker->open_worker_store();
                UndoRunner runner(*worker);
                runner.stop = stop;
                // The bars are widgets and may only be touched on their own thread, so the display
                // update is queued to this object's thread while the job owner is told directly.
                runner.progress = [this, undo](int done, int total) {
                    jobs_.worker_step(undo ? JobKind::Undo : JobKind::Redo, done, total);
                    // The owner joins the worker before the window's areas go.
                    QMetaObject::invokeMethod(
                        this, [this, undo, done, total] { on_progress(undo, done, total); },
                        Qt::QueuedConnection);
                };
                result = undo ? runner.undo() : runner.redo();
            } catch (...) {
                failure = failure_in_words(std::current_exception());
            }
            worker->db.reset(); // closed on the thread that opened it
            // On quit no box is shown and no view is reloaded; what the step came to is written to
            // the error log instead.
            return [this, undo, result, failure, worker](bool quitting) {
                if (quitting) {
                    if (result || !failure.isEmpty()) {
                        worker->log_error(
                            QStringLiteral("UNDO"),
                            QStringLiteral("Stopped on quit.\n") +
                                (result ? UndoRunner::result_text(*result, undo) : failure));
                    }
                    return;
                }
                on_done(undo, result, failure);
            };
        });
    // No job was started, so on_done() will not come to take back the busy display set above.
    if (job == 0) {
        job_bar_.reset_progress();
        status_bar_.clearMessage();
    }
}

void UndoActions::on_progress(bool undo, int done, int total) {
    // Reports are queued, so one may be handled after on_done(); letting it through would put
    // progress back over the outcome.
    if (!jobs_.running_any_of({undo ? JobKind::Undo : JobKind::Redo})) {
        return; // a late report of a job that has ended
    }
    job_bar_.show_progress(done, total);
    status_bar_.showMessage(QStringLiteral("%1\u2026 %2/%3")
                                .arg(undo ? QStringLiteral("Undo") : QStringLiteral("Redo"))
                                .arg(done)
                                .arg(total));
}

void UndoActions::on_done(bool undo, const std::optional<UndoRunner::Result>& result,
                          const QString& failure) {
    const QString title = undo ? QStringLiteral("Undo") : QStringLiteral("Redo");
    job_bar_.reset_progress();
    status_bar_.clearMessage();
    // Done before a box can open, so the menu already names the new next step while the user
    // reads.
    refresh();
    if (!failure.isEmpty()) {
        prompts_.warning(&window_, title, failure);
        return;
    }
    // With neither a result nor a failure there is nothing to tell.
    if (!result) {
        return;
    }
    if (result->complete()) {
        const QString text = done_text(result->label, result->tracks, undo);
        // After the views have reloaded, which say how many tracks they show.
        emit changed(text);
        status_bar_.showMessage(text, STATUS_MS);
    } else if (result->cancelled && result->stopped_because.isEmpty() && result->done == 0) {
        // Cancelled before anything was done: the library is as it was, so changed() is not
        // emitted and a passing message is enough.
        status_bar_.showMessage(UndoRunner::result_text(*result, undo), STATUS_MS);
    } else if (result->cancelled && result->stopped_because.isEmpty()) {
        // Cancelled partway: what was done stays done, so the views must reload. The text is empty
        // because the step was not done whole.
        emit changed(QString());
        prompts_.information(&window_, title, UndoRunner::result_text(*result, undo));
    } else {
        // Stopped for a reason other than a plain cancel. The views reload here even if nothing
        // was done, and the user gets a warning.
        emit changed(QString());
        prompts_.warning(&window_, title, UndoRunner::result_text(*result, undo));
    }
}
