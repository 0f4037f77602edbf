#include "ui/edit_actions.h"

#include "app/diagnostics.h"
#include "app/library_layout.h"
#include "fileops/track_renamer.h"
#include "store/store_messages.h"
#include "ui/batch_edit_dialog.h"
#include "ui/job_cancel.h"
#include "ui/library_root_controller.h"
#include "ui/main_window.h"
#include "ui/rename_dialog.h"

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

EditActions::EditActions(MainWindow& window) : QObject(&window), w_(window) {}

BatchEditor::Progress EditActions::_status_progress(const QString& what, bool let_cancel) {
    return [this, what, let_cancel](int done, int total, const QString& name) {
        w_.statusBar()->showMessage(
            QStringLiteral("%1… %2/%3: %4").arg(what).arg(done).arg(total).arg(name));
        // Only painting and queued work (and Cancel, held open by an input gate): the user
        // cannot start anything meanwhile.
        QCoreApplication::processEvents(let_cancel ? QEventLoop::AllEvents
                                                   : QEventLoop::ExcludeUserInputEvents);
    };
}

void EditActions::_batch_edit_selected() {
    // Events are processed between files; a second edit must not start inside the first.
    if (busy_) {
        return;
    }
    const BusyFlag busy(busy_);
    const QStringList paths = w_._collect_selected_file_paths();
    if (paths.isEmpty()) {
        w_.prompts().information(&w_, QStringLiteral("Batch Edit"),
                                 QStringLiteral("Select one or more tracks or an album."));
        return;
    }
    if (w_.root_controller->_refuse_while_unavailable(QStringLiteral("Batch Edit"))) {
        return;
    }
    BatchEditor::Counts counts;
    try {
        const BatchEditor editor(w_.ctx());
        std::optional<BatchFields> samples;
        {
            StopToken stop;
            const int job = w_.job_cancel->begin(stop);
            const auto end_job = qScopeGuard([this, job] { w_.job_cancel->end(job); });
            const JobCancel::InputGate gate(*w_.job_cancel);
            samples = editor.sample_values(
                paths, _status_progress(QStringLiteral("Reading tags"), true), stop);
        }
        w_.statusBar()->clearMessage();
        if (!samples) {
            w_.statusBar()->showMessage(
                QStringLiteral("Batch Edit cancelled while reading tags; nothing was changed."),
                STATUS_MS);
            return;
        }
        BatchEditDialog dialog(*samples, &w_);
        if (w_.prompts().run_dialog(dialog) != QDialog::Accepted) {
            return;
        }
        StopToken stop;
        const int job = w_.job_cancel->begin(stop);
        const auto end_job = qScopeGuard([this, job] { w_.job_cancel->end(job); });
        const JobCancel::InputGate gate(*w_.job_cancel);
        counts = editor.apply(paths, dialog.get_edits(),
                              _status_progress(QStringLiteral("Batch edit"), true), stop);
        w_.statusBar()->clearMessage();
    } catch (const std::exception& e) {
        w_.statusBar()->clearMessage();
        w_._log_error(QStringLiteral("BATCH_EDIT"), full_diagnostic_text(e));
        w_.prompts().critical(&w_, QStringLiteral("Batch Edit"),
                              failure_in_words(std::current_exception()));
        return;
    }
    w_.prompts().information(&w_, QStringLiteral("Batch Edit"), BatchEditor::summary_text(counts));
    w_._reconcile_in_background(false);
}

void EditActions::_rename_track(const QString& stored_path, const QString& title) {
    Q_UNUSED(title);
    if (busy_) {
        return;
    }
    const BusyFlag busy(busy_);
    if (w_.root_controller->_refuse_while_unavailable(QStringLiteral("Rename"))) {
        return;
    }
    RenameDialog dialog(TrackRenamer::initial_name(stored_path), &w_);
    if (w_.prompts().run_dialog(dialog) != QDialog::Accepted) {
        return;
    }
    const QString name = dialog.name_result();
    if (name.isEmpty()) {
        w_.prompts().warning(&w_, QStringLiteral("Rename"),
                             QStringLiteral("Name cannot be empty."));
        return;
    }
    try {
        const TrackRenamer renamer(w_.ctx());
        const QString candidate = renamer.candidate_path(stored_path, name);
        if (path_too_long(candidate)) {
            w_.prompts().warning(
                &w_, QStringLiteral("Rename"),
                QStringLiteral("New path is too long (%1 chars). Choose a shorter name.")
                    .arg(code_point_count(candidate)));
            return;
        }
        const TrackRenamer::Result result = renamer.rename(stored_path, name);
        w_._reload_preserving_view(result.new_stored_path);
        w_._reconcile_in_background(false);
    } catch (const std::exception& e) {
        w_._log_error(QStringLiteral("RENAME"),
                      stored_path + QLatin1Char('\n') + full_diagnostic_text(e));
        w_.prompts().critical(&w_, QStringLiteral("Rename failed"),
                              failure_in_words(std::current_exception()));
    }
}
