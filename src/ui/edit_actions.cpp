/*
 * Drives batch editing and renaming from the window. A batch edit is two jobs with a dialog
 * between them: the first reads sample values from the selected files, on_samples_read shows them
 * and starts the second, which applies the edits, and on_applied reports. busy_ spans the whole
 * chain, including the time the dialog is open and no job runs, so each way out has to clear it.
 * Renaming is a single step without a job, refused while a batch edit or another file-changing job
 * is under way.
 */
#include "ui/edit_actions.h"

#include "app/diagnostics.h"
#include "app/library_layout.h"
#include "context/app_context.h"
#include "fileops/track_renamer.h"
#include "store/store_messages.h"
#include "ui/action_registry.h"
#include "ui/batch_edit_dialog.h"
#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/library_panel.h"
#include "ui/library_root_controller.h"
#include "ui/prompts.h"
#include "ui/rename_dialog.h"

#include <QAction>
#include <QMetaObject>
#include <QStatusBar>
#include <memory>

namespace {

// Milliseconds, so five seconds in the status bar.
constexpr int STATUS_MS = 5000;

} // namespace

EditActions::EditActions(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                         JobOwner& jobs, JobStatusBar& job_bar, LibraryRootController& root,
                         LibraryPanel& library, ActionRegistry& actions)
    : QObject(&window), window_(window), ctx_(ctx), prompts_(prompts), status_bar_(status_bar),
      jobs_(jobs), job_bar_(job_bar), root_(root), library_(library) {
    connect(
        actions.add(QStringLiteral("edit.batch_edit"), QStringLiteral("Batch Edit Metadata...")),
        &QAction::triggered, this, &EditActions::batch_edit_selected);
}

// Both checks are needed: changing_files() asks about jobs, while busy_ also covers the pause in
// which the batch dialog waits for the user between its two jobs.
bool EditActions::refuse_while_busy(const QString& title) {
    if (!busy_ && !jobs_.changing_files()) {
        return false;
    }
    prompts_.warning(&window_, title, JobOwner::wait_text());
    return true;
}

// The returned function runs on the worker thread. It records the step with jobs_ there, and hands
// everything that touches widgets to the UI thread as a queued call with its own copies of the
// values.
BatchEditor::Progress EditActions::posted_progress(const QString& what) {
    return [this, what](int done, int total, const QString& name) {
        jobs_.worker_step(JobKind::BatchEdit, done, total);
        // The owner joins the worker before the window's areas go.
        QMetaObject::invokeMethod(
            this, [this, what, done, total, name] { on_progress(what, done, total, name); },
            Qt::QueuedConnection);
    };
}

void EditActions::on_progress(const QString& what, int done, int total, const QString& name) {
    if (!busy_) {
        return; // a late report of a job that has ended
    }
    job_bar_.show_progress(done, total);
    status_bar_.showMessage(
        QStringLiteral("%1\u2026 %2/%3: %4").arg(what).arg(done).arg(total).arg(name));
}

void EditActions::end_progress() {
    job_bar_.reset_progress();
    status_bar_.clearMessage();
}

// The selection is read once, and the same list of paths serves both jobs, so a change of
// selection while tags are read or the dialog is open does not alter which files are edited.
void EditActions::batch_edit_selected() {
    const QStringList paths = library_.command_track_paths();
    if (paths.isEmpty()) {
        prompts_.information(&window_, QStringLiteral("Batch Edit"),
                             QStringLiteral("Select one or more tracks or an album."));
        return;
    }
    if (refuse_while_busy(QStringLiteral("Batch Edit")) ||
        root_.refuse_while_unavailable(QStringLiteral("Batch Edit"))) {
        return;
    }
    // Set before the job starts, because on_progress ignores reports while this is false.
    busy_ = true;
    job_bar_.show_busy();
    status_bar_.showMessage(QStringLiteral("Reading tags\u2026"));
    // The worker context is created here, before the job starts, and the job then uses it in place
    // of ctx_. Exceptions are caught inside the job: the full text goes to the log and a readable
    // one travels to the UI in failure.
    const int job =
        jobs_.start(JobKind::BatchEdit,
                    [this, paths, worker = std::shared_ptr<AppContext>(ctx_.for_worker()),
                     progress = posted_progress(QStringLiteral("Reading tags"))](
                        const StopToken& stop) -> JobOwner::Finish {
                        // Still empty after a run without a failure, this means the reading was
                        // stopped.
                        std::optional<BatchFields> samples;
                        QString failure;
                        try {
                            samples = BatchEditor(*worker).sample_values(paths, progress, stop);
                        } catch (...) {
                            worker->log_error(QStringLiteral("BATCH_EDIT"),
                                              full_diagnostic_text(std::current_exception()));
                            failure = failure_in_words(std::current_exception());
                        }
                        return [this, paths, samples, failure](bool quitting) {
                            if (quitting) {
                                busy_ = false; // nothing was changed
                                return;
                            }
                            on_samples_read(paths, samples, failure);
                        };
                    });
    // A result of 0 is treated as a job that did not start. Its finish function will not run, so
    // the busy state is undone here.
    if (job == 0) {
        busy_ = false;
        end_progress();
    }
}

void EditActions::on_samples_read(const QStringList& paths,
                                  const std::optional<BatchFields>& samples,
                                  const QString& read_failure) {
    end_progress();
    // The failure is tested before the missing samples, since a failed read leaves samples empty
    // too and would otherwise be reported as a cancellation.
    if (!read_failure.isEmpty()) {
        busy_ = false;
        prompts_.critical(&window_, QStringLiteral("Batch Edit"), read_failure);
        return;
    }
    if (!samples) {
        busy_ = false;
        status_bar_.showMessage(
            QStringLiteral("Batch Edit cancelled while reading tags; nothing was changed."),
            STATUS_MS);
        return;
    }
    BatchEditDialog dialog(*samples, &window_);
    // busy_ is still true while the dialog is open, which keeps a rename or a second batch edit
    // from starting underneath it. Closing the dialog without accepting ends the batch edit with
    // no file touched.
    if (prompts_.run_dialog(dialog) != QDialog::Accepted) {
        busy_ = false;
        return;
    }
    const BatchFields edits = dialog.get_edits();
    job_bar_.show_busy();
    status_bar_.showMessage(QStringLiteral("Batch edit\u2026"));
    const int job =
        jobs_.start(JobKind::BatchEdit,
                    [this, paths, edits, worker = std::shared_ptr<AppContext>(ctx_.for_worker()),
                     progress = posted_progress(QStringLiteral("Batch edit"))](
                        const StopToken& stop) -> JobOwner::Finish {
                        BatchEditor::Counts counts;
                        QString failure;
                        try {
                            // The store is opened inside the job, so that the connection belongs
                            // to the thread that uses it.
                            worker->open_worker_store();
                            counts = BatchEditor(*worker).apply(paths, edits, progress, stop);
                        } catch (...) {
                            worker->log_error(QStringLiteral("BATCH_EDIT"),
                                              full_diagnostic_text(std::current_exception()));
                            failure = failure_in_words(std::current_exception());
                        }
                        worker->db.reset(); // closed on the thread that opened it
                        // The finish function holds on to worker, because the quit branch still
                        // logs through it after its store has been closed.
                        return [this, counts, failure, worker](bool quitting) {
                            if (quitting) {
                                busy_ = false;
                                worker->log_error(QStringLiteral("BATCH_EDIT"),
                                                  QStringLiteral("Stopped on quit.\n") +
                                                      BatchEditor::summary_text(counts));
                                return;
                            }
                            on_applied(counts, failure);
                        };
                    });
    if (job == 0) {
        busy_ = false;
        end_progress();
    }
}

// busy_ is cleared before the message box, so a progress report delivered while the box is open is
// dropped and does not bring the bar back.
void EditActions::on_applied(const BatchEditor::Counts& counts, const QString& failure) {
    busy_ = false;
    end_progress();
    if (!failure.isEmpty()) {
        prompts_.critical(&window_, QStringLiteral("Batch Edit"), failure);
        return;
    }
    prompts_.information(&window_, QStringLiteral("Batch Edit"), BatchEditor::summary_text(counts));
    emit reconcile_requested(false);
}

// Runs the rename directly on the calling thread. The checks go from cheap to costly: other jobs
// and the library root, then the name, then the length of the resulting path. Nothing on disk is
// changed until renamer.rename.
void EditActions::rename_track(const QString& stored_path, const QString& title) {
    Q_UNUSED(title);
    if (refuse_while_busy(QStringLiteral("Rename")) ||
        root_.refuse_while_unavailable(QStringLiteral("Rename"))) {
        return;
    }
    RenameDialog dialog(TrackRenamer::initial_name(stored_path), &window_);
    if (prompts_.run_dialog(dialog) != QDialog::Accepted) {
        return;
    }
    const QString name = dialog.name_result();
    if (name.isEmpty()) {
        prompts_.warning(&window_, QStringLiteral("Rename"),
                         QStringLiteral("Name cannot be empty."));
        return;
    }
    try {
        const TrackRenamer renamer(ctx_);
        // The path is worked out in advance so that an overlong one is refused with its length,
        // before the rename is attempted.
        const QString candidate = renamer.candidate_path(stored_path, name);
        if (path_too_long(candidate)) {
            prompts_.warning(
                &window_, QStringLiteral("Rename"),
                QStringLiteral("New path is too long (%1 chars). Choose a shorter name.")
                    .arg(code_point_count(candidate)));
            return;
        }
        const TrackRenamer::Result result = renamer.rename(stored_path, name);
        // Listeners get the old and the new stored path first, so they can move from one to the
        // other before the reconcile is requested.
        emit track_renamed(stored_path, result.new_stored_path);
        emit reconcile_requested(false);
    } catch (const std::exception& e) {
        ctx_.log_error(QStringLiteral("RENAME"),
                       stored_path + QLatin1Char('\n') + full_diagnostic_text(e));
        prompts_.critical(&window_, QStringLiteral("Rename failed"),
                          failure_in_words(std::current_exception()));
    }
}
