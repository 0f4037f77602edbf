#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

class MainWindow;
class PlaylistOps;
class QDropEvent;
class QListWidgetItem;
class QMenu;
class QPoint;

// The playlist column of the main window: the list of playlists with its buttons and drops,
// the contents table of the current playlist with its menu and keys.
class PlaylistPanel : public QObject {
    Q_OBJECT

public:
    explicit PlaylistPanel(MainWindow& window);

    void _load_playlists();
    void _on_playlist_selected(QListWidgetItem* current, QListWidgetItem* previous);
    void _refresh_playlist_view();
    void _open_playlist_menu(const QPoint& pos);
    // The table's menu ("Play", "Remove from Playlist"); none while no playlist is current.
    std::unique_ptr<QMenu> _playlist_menu();
    // Plays the topmost selected row and then the rows after it.
    void _play_from_playlist_table();
    // Shows the row of the entry that is playing in bold (when the table shows its playlist).
    void _mark_playing();
    void _playlist_drop(QDropEvent* event);

    void _new_playlist();
    void _delete_playlist();
    void _add_selected_to_current_playlist();
    void _add_specific_paths_to_current_playlist(const QStringList& paths);
    void _remove_selected_from_playlist();

private:
    // The operations on the store connection that is current now (it is replaced after
    // every reconcile).
    PlaylistOps ops() const;
    // Adds to the item's playlist, rewrites its mirror file, refreshes the table and reports
    // the count; false when a failure ended it.
    bool add_to(const QListWidgetItem& item, const QStringList& paths);

    MainWindow& window_;
};
