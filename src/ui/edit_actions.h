#pragma once

#include "fileops/batch_editor.h"

#include <QObject>
#include <QString>
#include <optional>

class ActionRegistry;
class AppContext;
class JobOwner;
class JobStatusBar;
class LibraryPanel;
class LibraryRootController;
class Prompts;
class QStatusBar;
class QWidget;

// The window's side of editing ("edit.batch_edit" and renaming a track): asks for the batch
// edit's values or a track's new name, lets the core do the work, shows the outcome and asks
// for the tree and the store to follow.
class EditActions : public QObject {
    Q_OBJECT

public:
    EditActions(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                JobOwner& jobs, JobStatusBar& job_bar, LibraryRootController& root,
                LibraryPanel& library, ActionRegistry& actions);

    void batch_edit_selected();
    // The title is what the tree shows; the new name alone decides.
    void rename_track(const QString& stored_path, const QString& title = QString());

signals:
    // Rebuild the tree keeping its view (and select the track at focus_path, when given).
    void reload_requested(const QString& focus_path);
    // A track got a new name (and title): the tree shows it, focused.
    void track_renamed(const QString& old_path, const QString& new_path);
    void reconcile_requested(bool show_popup);

private:
    // A progress report for the status bar, posted to the UI thread from a worker.
    BatchEditor::Progress posted_progress(const QString& what);
    void on_progress(const QString& what, int done, int total, const QString& name);
    // Warns and gives true while another job changes the library's files (a batch edit, an
    // undo or redo, a delete).
    bool refuse_while_busy(const QString& title);
    // The tags are read: asks for the values and starts the edit.
    void on_samples_read(const QStringList& paths, const std::optional<BatchFields>& samples,
                         const QString& read_failure);
    void on_applied(const BatchEditor::Counts& counts, const QString& failure);
    // The bar and the status bar show nothing of the batch edit any more.
    void end_progress();

    QWidget& window_;
    AppContext& ctx_;
    Prompts& prompts_;
    QStatusBar& status_bar_;
    JobOwner& jobs_;
    JobStatusBar& job_bar_;
    LibraryRootController& root_;
    LibraryPanel& library_;
    bool busy_ = false;
};
