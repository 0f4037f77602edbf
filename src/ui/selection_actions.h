#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>

class ActionRegistry;
class AppContext;
class DesktopShell;
class JobOwner;
class JobStatusBar;
class LibraryPanel;
class LibraryRootController;
class Prompts;
class QMenu;
class QStatusBar;
class QWidget;
class TreeNode;

// What the user does with the tree's selection: its context menu, deleting to the recycle
// folder ("edit.delete"), playing ("player.play"), opening a track or its folder through the
// desktop, double-click to rename.
class SelectionActions : public QObject {
    Q_OBJECT

public:
    SelectionActions(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                     JobOwner& jobs, JobStatusBar& job_bar, LibraryPanel& library,
                     LibraryRootController& root, ActionRegistry& actions);
    ~SelectionActions() override;

    // Replaces the desktop shell (tests pass a recording one).
    void set_desktop_shell(std::shared_ptr<DesktopShell> shell);

    // Selects the row at pos (added to the selection) and runs its menu at the cursor.
    void open_context_menu(const QPoint& pos);
    // The menu for the row at pos in viewport coordinates, after adding that row to the
    // selection; nullptr where there is no row.
    std::unique_ptr<QMenu> context_menu_at(const QPoint& pos);

    // Asks, then moves the selected tracks into the recycle folder on a worker, with progress
    // and Cancel.
    void delete_selected();
    // Plays the first collected track and then the rest of the selection, or of the track's
    // album when the selection is that one track.
    void play_selected();
    // Plays a track of the tree and then those after it in the selection, or in its album
    // (given as stored paths) when the selection holds no other track.
    void play_track(const QString& path, const QStringList& album);
    // The track's entry for its place on disk: "Reveal in Explorer" on Windows opens the file
    // through the desktop; elsewhere "Show in File Manager" shows it in its folder.
    static QString reveal_text();
    void reveal(const QString& stored_path);
    void open_folder(const QString& stored_folder);
    void on_double_click(const QModelIndex& index);

signals:
    // Play entry index of these stored paths, then those after it (playlist_id -1: the
    // library).
    void play_requested(const QStringList& paths, int index, qint64 playlist_id);
    void rename_requested(const QString& stored_path, const QString& title);
    // Add these tracks, or the library's selection, to the current playlist.
    void add_to_playlist_requested(const QStringList& paths);
    void add_selection_to_playlist_requested();
    void reconcile_requested(bool show_popup);

private:
    void on_delete_progress(int done, int total);
    // The node behind an index of the view (or of the model itself); nullptr when none.
    const TreeNode* node_at(const QModelIndex& index) const;
    void open_in_shell(const QString& stored_path, const char* what);
    // The stored paths of the tracks of the track's album, in album order, or the track alone.
    static QStringList album_of(const TreeNode& track);
    // The tree's node of a selected track at a stored path; nullptr when none.
    const TreeNode* selected_track(const QString& stored_path) const;

    QWidget& window_;
    AppContext& ctx_;
    Prompts& prompts_;
    QStatusBar& status_bar_;
    JobOwner& jobs_;
    JobStatusBar& job_bar_;
    LibraryPanel& library_;
    LibraryRootController& root_;
    ActionRegistry& actions_;
    std::shared_ptr<DesktopShell> shell_;
};
