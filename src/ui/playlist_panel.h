#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class ActionRegistry;
class AppContext;
class PlaylistListWidget;
class PlaylistOps;
class PlaylistTableWidget;
class Prompts;
class QDropEvent;
class QListWidgetItem;
class QMenu;
class QPoint;
class QPushButton;
class QStatusBar;

// The playlists: the list with its New and Delete buttons ("playlist.new",
// "playlist.delete") and the drops on it, the contents table of the current playlist with its
// menu ("playlist.play", "playlist.remove", "playlist.remove_missing") and keys, and
// "file.import_playlist".
class PlaylistPanel : public QWidget {
    Q_OBJECT

public:
    PlaylistPanel(AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                  ActionRegistry& actions, QWidget* parent = nullptr);

    PlaylistListWidget* list() const { return list_; }
    PlaylistTableWidget* table() const { return table_; }
    QPushButton* new_button() const { return new_button_; }
    QPushButton* delete_button() const { return delete_button_; }

    // Where the tracks of a drop and of "Add ... (selection)" come from: the library's
    // selection, said in the status bar when empty.
    void set_selection_source(std::function<QStringList()> source) {
        selection_source_ = std::move(source);
    }

    // Fills the list from the store, with no playlist current.
    void load_playlists();
    // Fills the list from the store again; the playlist that was current stays current if it
    // is still there, with the selected entries and the scroll position of its table.
    void reload_playlists();
    // Fills the table from the store. While it shows the same playlist as before, the
    // selected entries and the scroll position stay; entries whose file is gone are greyed.
    void refresh_view();
    // The table's row is an entry whose file was not found when it was shown.
    bool is_missing_row(int row) const;
    // The table's menu ("Play", "Remove from Playlist", "Remove Missing Entries"); none while
    // no playlist is current.
    std::unique_ptr<QMenu> playlist_menu();
    void open_playlist_menu(const QPoint& pos);
    // Plays the topmost selected row and then the rows after it.
    void play_selected();
    // Another entry plays: shows its row in bold while the table shows its playlist.
    void mark_playing(qint64 playlist, int index, const QString& stored_path);

    void new_playlist();
    void delete_playlist();
    // Adds the library's selection to the current playlist.
    void add_library_selection();
    // Adds these stored paths to the current playlist.
    void add_tracks(const QStringList& paths);
    void remove_selected();
    // Removes the entries whose files are gone from the current playlist.
    void remove_missing();
    // Asks for an .m3u or .m3u8 file and a name, and makes a playlist of the tracks it lists
    // that are in the library; the others are listed.
    void import_playlist();

signals:
    // Play entry index of the list of stored paths, then those after it; playlist_id names
    // the playlist they come from.
    void play_requested(const QStringList& paths, int index, qint64 playlist_id);

private:
    void build();
    void drop(QDropEvent* event);
    void show_playing();
    // Greys the row and tells why in its tooltip.
    void mark_missing(int row, const QString& absolute_path);
    // The operations on the store connection that is current now (it is replaced after
    // every reconcile).
    PlaylistOps ops() const;
    // Adds to the item's playlist, rewrites its mirror file, refreshes the table and reports
    // the count; false when a failure ended it.
    bool add_to(const QListWidgetItem& item, const QStringList& paths);

    AppContext& ctx_;
    Prompts& prompts_;
    QStatusBar& status_bar_;
    ActionRegistry& actions_;
    PlaylistListWidget* list_ = nullptr;
    PlaylistTableWidget* table_ = nullptr;
    QPushButton* new_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    std::function<QStringList()> selection_source_;
    // The playlist the table shows (-1: none).
    qint64 shown_playlist_ = -1;
    // What plays: its playlist (-1: none or the library), its index and stored path.
    qint64 playing_playlist_ = -1;
    int playing_index_ = -1;
    QString playing_path_;
};
