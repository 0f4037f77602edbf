#pragma once

#include "app/path_flavour.h"
#include "store/store_row.h"
#include "ui/view_state.h"

#include <QByteArray>
#include <QHash>
#include <QModelIndex>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class MainWindow;
class LibraryTreeModel;
class LibraryFilter;
class TreeNode;

// The library tree of the main window: builds the model and its search filter from the
// store, applies searches, keeps the view across rebuilds and turns the selection into
// track paths.
class LibraryBrowser : public QObject {
    Q_OBJECT

public:
    explicit LibraryBrowser(MainWindow& window);
    ~LibraryBrowser() override;

    // The current pair; replaced whole by every rebuild.
    LibraryTreeModel* model = nullptr;
    LibraryFilter* proxy = nullptr;

    // Reads the store and rebuilds; a store failure passes to the caller, keeping the tree.
    void _load_from_db();
    // A rebuild that keeps nothing of the view (the grouping changed).
    void _reload_model();
    // A refresh of the tree that no caller can stop for: when the store fails, the tree shown
    // stays and the status bar says why. False then.
    bool _load_or_report();
    void _set_model(const StoreRows& rows);
    // Shows a new model of the library (taking it) in place of the one shown.
    void _install_model(LibraryTreeModel* new_model);
    void _apply_filter(const QString& text);

    static QString _node_key(const TreeNode& node);
    // The column-0 index of every node of the model, depth first, parents before children.
    void _iter_source_indexes(const QModelIndex& parent,
                              const std::function<void(const QModelIndex&)>& visit) const;
    ViewState _capture_view_state() const;
    void _restore_view_state(const ViewState& state,
                             const std::optional<QString>& focus_track_path = std::nullopt);
    // Capture, rebuild, and restore on the next turn of the event loop.
    void _reload_preserving_view(const std::optional<QString>& focus_track_path = std::nullopt);

    // The tree's header (widths, order, sort column) per grouping, as the user left it; a
    // grouping without one gets the initial widths. Kept across rebuilds and restarts.
    QHash<QString, QByteArray> column_states() const;
    void set_column_states(const QHash<QString, QByteArray>& states);
    // Forgets every grouping's header and puts the initial one back on the tree.
    void reset_columns();

    // Stored paths of the selected tracks; album rows give all their tracks.
    QStringList _collect_selected_file_paths() const;
    // Two stored paths name the same file when their identities are equal (letter case is
    // ignored on Windows).
    static QString path_identity(const QString& path, PathFlavour flavour = native_flavour());

private:
    struct PendingRestore {
        ViewState state;
        std::optional<QString> focus;
    };

    void _apply_columns(const QString& grouping);
    // The theme's colours for the tree's levels.
    QHash<QString, QString> _colors() const;

    MainWindow& w_;
    QHash<QString, QByteArray> column_states_;
    QString shown_grouping_;
    std::optional<PendingRestore> pending_;
    quint64 restore_generation_ = 0;
};
