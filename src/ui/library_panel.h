#pragma once

#include "app/path_flavour.h"
#include "store/track_record.h"
#include "ui/view_state.h"

#include <QByteArray>
#include <QHash>
#include <QModelIndex>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class ActionRegistry;
class AppContext;
class LibraryFilter;
class LibraryTreeModel;
class QComboBox;
class QLabel;
class QMenu;
class QLineEdit;
class QStatusBar;
class QTreeView;
class TreeNode;

inline const char* const NO_TRACKS_SELECTED =
    "No tracks selected: select tracks or albums (genre and artist rows are not used)";

// The library tree with its grouping and search: builds the model and its search filter from
// the store, applies searches, keeps the view across rebuilds and turns the selection into
// track paths. Registers "edit.select_all", "view.expand_all" and "view.collapse_all".
class LibraryPanel : public QWidget {
    Q_OBJECT

public:
    LibraryPanel(AppContext& ctx, QStatusBar& status_bar, ActionRegistry& actions,
                 QWidget* parent = nullptr);
    ~LibraryPanel() override;

    QTreeView* tree() const { return tree_; }
    // "Grouping:" and "Search:" with their fields, placed by the window above the tree.
    QWidget* toolbar() const { return toolbar_; }
    QComboBox* grouping_box() const { return grouping_; }
    QLineEdit* search_field() const { return search_; }

    // The current pair; replaced whole by every rebuild.
    LibraryTreeModel* model() const { return model_; }
    LibraryFilter* proxy() const { return proxy_; }

    // The level colours ("genre", "artist", "album") of the next rebuild.
    void set_colors(const QHash<QString, QString>& colors) { colors_ = colors; }

    // Reads the store and rebuilds; a store failure passes to the caller, keeping the tree.
    void load_from_db();
    // A refresh of the tree that no caller can stop for: when the store fails, the tree shown
    // stays and the status bar says why. False then.
    bool load_or_report();
    void set_model(const std::vector<TrackRecord>& tracks);
    void apply_filter(const QString& text);

    static QString node_key(const TreeNode& node);
    // The column-0 index of every node of the model, depth first, parents before children.
    void iter_source_indexes(const QModelIndex& parent,
                             const std::function<void(const QModelIndex&)>& visit) const;
    ViewState capture_view_state() const;
    void restore_view_state(const ViewState& state,
                            const std::optional<QString>& focus_track_path = std::nullopt);
    // Shows the store's values of one track in place (it was at old_path, now at new_path),
    // focused; false when only a rebuild can show it right.
    bool refresh_row(const QString& old_path, const QString& new_path);
    // The same for tracks whose paths stayed; the tree is not focused anywhere.
    bool refresh_rows(const QStringList& paths);
    // Capture, rebuild, and restore on the next turn of the event loop.
    void reload_preserving_view(const std::optional<QString>& focus_track_path = std::nullopt);

    // The tree's header (widths, order, sort column) per grouping, as the user left it; a
    // grouping without one gets the initial widths. Kept across rebuilds and restarts.
    QHash<QString, QByteArray> column_states() const;
    void set_column_states(const QHash<QString, QByteArray>& states);
    // Forgets every grouping's header and puts the initial one back on the tree.
    void reset_columns();
    // The header's menu: one checkable entry per column, shown or hidden; the caller owns it.
    QMenu* make_header_menu(QWidget* parent);

    // The keys of the expanded rows of the tree shown, and expanding the rows of such keys
    // (those the tree does not have are passed over).
    QStringList expanded_keys() const;
    void expand_keys(const QStringList& keys);

    // What the tree area says while the library holds no track.
    void set_empty_hint(const QString& text);
    QLabel* empty_hint() const { return empty_hint_; }

    // Stored paths of the selected tracks; album rows give all their tracks, in album order.
    QStringList selected_track_paths() const;
    // The same for adding to a playlist, where an artist row gives the tracks of its albums
    // too (the albums by name, each in album order); says why when there are none.
    QStringList playlist_track_paths() const;
    // The same for a command about to act on them: when there are none, the status bar says
    // why, as the command then does nothing.
    QStringList command_track_paths() const;
    // Two stored paths name the same file when their identities are equal (letter case is
    // ignored on Windows).
    static QString path_identity(const QString& path, PathFlavour flavour = native_flavour());

signals:
    // The tree was rebuilt from the store: whatever else shows the store may follow.
    void reloaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PendingRestore {
        ViewState state;
        std::optional<QString> focus;
    };

    void build_toolbar();
    void build_tree();
    // A rebuild that keeps nothing of the view (the grouping changed).
    void reload_model();
    // Shows a new model of the library (taking it) in place of the one shown.
    void install_model(LibraryTreeModel* new_model);
    void apply_columns(const QString& grouping);
    bool refresh_in_model(const QString& old_path, const QString& new_path);
    // The initial widths and the columns shown at first start.
    void apply_default_columns();
    QStringList collect_track_paths(bool artists_too) const;
    void place_empty_hint();
    void show_empty_hint_if_empty();

    AppContext& ctx_;
    QStatusBar& status_bar_;
    QWidget* toolbar_ = nullptr;
    QComboBox* grouping_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTreeView* tree_ = nullptr;
    QLabel* empty_hint_ = nullptr;
    LibraryTreeModel* model_ = nullptr;
    LibraryFilter* proxy_ = nullptr;
    QHash<QString, QString> colors_;
    QHash<QString, QByteArray> column_states_;
    QString shown_grouping_;
    std::optional<PendingRestore> pending_;
    quint64 restore_generation_ = 0;
};
