#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPoint>
#include <QString>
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
    void _play_selected();
    void _reveal(const QString& stored_path);
    void _open_folder(const QString& stored_folder);
    void _on_double_click(const QModelIndex& index);

private:
    // The node behind an index of the view (or of the model itself); nullptr when none.
    const TreeNode* _node_at(const QModelIndex& index) const;
    void _open_in_shell(const QString& stored_path, const char* what);

    MainWindow& w_;
    std::shared_ptr<DesktopShell> shell_;
};
