#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>

class DesktopShell;
class MainWindow;
class QMenu;
class TreeNode;

// What the user does with the tree's selection: its context menu, deleting to the recycle
// folder, playing, opening a track or its folder through the desktop, double-click to rename.
class SelectionActions : public QObject {
    Q_OBJECT

public:
    explicit SelectionActions(MainWindow& window);
    ~SelectionActions() override;

    // Replaces the desktop shell (tests pass a recording one).
    void set_desktop_shell(std::shared_ptr<DesktopShell> shell);

    // Selects the row at pos (added to the selection) and runs its menu at the cursor.
    void _open_context_menu(const QPoint& pos);
    // The menu for the row at pos in viewport coordinates, after adding that row to the
    // selection; nullptr where there is no row.
    std::unique_ptr<QMenu> _context_menu_at(const QPoint& pos);

    void _delete_selected();
    // Plays the first collected track and then the rest of the selection, or of the track's
    // album when the selection is that one track.
    void _play_selected();
    // Plays a track of the tree and then those after it in the selection, or in its album
    // (given as stored paths) when the selection holds no other track.
    void _play_track(const QString& path, const QStringList& album);
    void _reveal(const QString& stored_path);
    void _open_folder(const QString& stored_folder);
    void _on_double_click(const QModelIndex& index);

private:
    // The node behind an index of the view (or of the model itself); nullptr when none.
    const TreeNode* _node_at(const QModelIndex& index) const;
    void _open_in_shell(const QString& stored_path, const char* what);
    // The stored paths of the tracks of the track's album, in store order, or the track alone.
    static QStringList _album_of(const TreeNode& track);
    // The tree's node of a selected track at a stored path; nullptr when none.
    const TreeNode* _selected_track(const QString& stored_path) const;

    MainWindow& w_;
    std::shared_ptr<DesktopShell> shell_;
};
