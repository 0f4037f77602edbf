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
#include <QCoreApplication>
#include <QScopeGuard>
#include <QStatusBar>

namespace {

constexpr int STATUS_MS = 5000;

// Marks a flow as running for as long as it lasts.
class BusyFlag {
public:
    explicit BusyFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

private:
    bool& flag_;
};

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

BatchEditor::Progress EditActions::status_progress(const QString& what, bool let_cancel) {
    return [this, what, let_cancel](int done, int total, const QString& name) {
        status_bar_.showMessage(
            QStringLiteral("%1… %2/%3: %4").arg(what).arg(done).arg(total).arg(name));
        // Only painting and queued work (and Cancel, held open by an input gate): the user
        // cannot start anything meanwhile.
        QCoreApplication::processEvents(let_cancel ? QEventLoop::AllEvents
                                                   : QEventLoop::ExcludeUserInputEvents);
    };
}

void EditActions::batch_edit_selected() {
    // Events are processed between files; a second edit must not start inside the first.
    if (busy_) {
        return;
    }
    const BusyFlag busy(busy_);
    const QStringList paths = library_.command_track_paths();
    if (paths.isEmpty()) {
        prompts_.information(&window_, QStringLiteral("Batch Edit"),
                             QStringLiteral("Select one or more tracks or an album."));
        return;
    }
    if (root_.refuse_while_unavailable(QStringLiteral("Batch Edit"))) {
        return;
    }
    BatchEditor::Counts counts;
    try {
        const BatchEditor editor(ctx_);
        std::optional<BatchFields> samples;
        {
            StopToken stop;
            const int job = jobs_.begin_here(JobKind::BatchEdit, stop);
            const auto end_job = qScopeGuard([this, job] { jobs_.end_here(job); });
            const JobStatusBar::InputGate gate(job_bar_);
            samples = editor.sample_values(
                paths, status_progress(QStringLiteral("Reading tags"), true), stop);
        }
        status_bar_.clearMessage();
        if (jobs_.quitting()) {
            return; // the window is closing: nothing was changed
        }
        if (!samples) {
            status_bar_.showMessage(
                QStringLiteral("Batch Edit cancelled while reading tags; nothing was changed."),
                STATUS_MS);
            return;
        }
        BatchEditDialog dialog(*samples, &window_);
        if (prompts_.run_dialog(dialog) != QDialog::Accepted) {
            return;
        }
        StopToken stop;
        const int job = jobs_.begin_here(JobKind::BatchEdit, stop);
        const auto end_job = qScopeGuard([this, job] { jobs_.end_here(job); });
        const JobStatusBar::InputGate gate(job_bar_);
        counts = editor.apply(paths, dialog.get_edits(),
                              status_progress(QStringLiteral("Batch edit"), true), stop);
        status_bar_.clearMessage();
    } catch (const std::exception& e) {
        status_bar_.clearMessage();
        ctx_.log_error(QStringLiteral("BATCH_EDIT"), full_diagnostic_text(e));
        prompts_.critical(&window_, QStringLiteral("Batch Edit"),
                          failure_in_words(std::current_exception()));
        return;
    }
    if (jobs_.quitting()) {
        ctx_.log_error(QStringLiteral("BATCH_EDIT"),
                       QStringLiteral("Stopped on quit.\n") + BatchEditor::summary_text(counts));
        return;
    }
    prompts_.information(&window_, QStringLiteral("Batch Edit"), BatchEditor::summary_text(counts));
    emit reconcile_requested(false);
}

void EditActions::rename_track(const QString& stored_path, const QString& title) {
    Q_UNUSED(title);
    if (busy_) {
        return;
    }
    const BusyFlag busy(busy_);
    if (root_.refuse_while_unavailable(QStringLiteral("Rename"))) {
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
        const QString candidate = renamer.candidate_path(stored_path, name);
        if (path_too_long(candidate)) {
            prompts_.warning(
                &window_, QStringLiteral("Rename"),
                QStringLiteral("New path is too long (%1 chars). Choose a shorter name.")
                    .arg(code_point_count(candidate)));
            return;
        }
        const TrackRenamer::Result result = renamer.rename(stored_path, name);
        emit track_renamed(stored_path, result.new_stored_path);
        emit reconcile_requested(false);
    } catch (const std::exception& e) {
        ctx_.log_error(QStringLiteral("RENAME"),
                       stored_path + QLatin1Char('\n') + full_diagnostic_text(e));
        prompts_.critical(&window_, QStringLiteral("Rename failed"),
                          failure_in_words(std::current_exception()));
    }
}
