#include "ui/selection_actions.h"

#include "app/diagnostics.h"
#include "fileops/track_recycler.h"
#include "ui/edit_actions.h"
#include "ui/library_browser.h"
#include "ui/library_filter.h"
#include "ui/library_root_controller.h"
#include "ui/library_tree_model.h"
#include "ui/main_window.h"
#include "ui/playlist_panel.h"
#include "ui/qt_desktop_shell.h"
#include "ui/transport_controller.h"
#include "ui/tree_node.h"

#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>

namespace {

// The folder part of a stored path, itself a stored path.
QString folder_of(const QString& stored_path) {
    return QDir::toNativeSeparators(QFileInfo(stored_path).path());
}

} // namespace

SelectionActions::SelectionActions(MainWindow& window)
    : QObject(&window), w_(window), shell_(std::make_shared<QtDesktopShell>()) {}

SelectionActions::~SelectionActions() = default;

void SelectionActions::set_desktop_shell(std::shared_ptr<DesktopShell> shell) {
    shell_ = std::move(shell);
}

const TreeNode* SelectionActions::_node_at(const QModelIndex& index) const {
    const LibraryBrowser* browser = w_.browser;
    if (!index.isValid() || !browser || !browser->model) {
        return nullptr;
    }
    if (index.model() == browser->model) {
        return browser->model->node_from_index(index);
    }
    if (browser->proxy && index.model() == browser->proxy) {
        return browser->model->node_from_index(browser->proxy->mapToSource(index));
    }
    return nullptr;
}

std::unique_ptr<QMenu> SelectionActions::_context_menu_at(const QPoint& pos) {
    const QModelIndex index = w_.tree->indexAt(pos);
    const TreeNode* node = _node_at(index);
    if (!node) {
        return nullptr;
    }
    QItemSelectionModel* selection = w_.tree->selectionModel();
    if (!selection->isSelected(index)) {
        // Added to what is selected and made current. Selecting with the Current flag would
        // replace the view's unfinished shift/drag range, dropping rows the user selected.
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }

    auto menu = std::make_unique<QMenu>(w_.tree);
    const auto add = [&menu, this](const char* text, auto action) {
        connect(menu->addAction(QString::fromUtf8(text)), &QAction::triggered, this,
                std::move(action));
    };
    const auto edit_tags = [this] { w_.edit_actions->_batch_edit_selected(); };
    const auto delete_selected = [this] { _delete_selected(); };

    switch (node->data.type) {
    case NodeData::Type::Track: {
        const QString path = node->data.path;
        const QString title = node->label;
        // The album as it is now: the tree may be rebuilt while the menu is open.
        add("Play", [this, path, album = _album_of(*node)] { _play_track(path, album); });
        add("Reveal in Explorer", [this, path] { _reveal(path); });
        add("Open File Location", [this, path] { _open_folder(folder_of(path)); });
        add("Edit Tags...", edit_tags);
        add("Rename...", [this, path, title] { w_.edit_actions->_rename_track(path, title); });
        add("Add to Current Playlist (this track)",
            [this, path] { w_.playlist_panel->_add_specific_paths_to_current_playlist({path}); });
        add("Add to Current Playlist (selection)",
            [this] { w_.playlist_panel->_add_selected_to_current_playlist(); });
        add("Delete (to Recycle)", delete_selected);
        break;
    }
    case NodeData::Type::Album: {
        QStringList tracks;
        for (const auto& child : node->children) {
            if (child->is_track()) {
                tracks << child->data.path;
            }
        }
        add("Edit Tags...", edit_tags);
        add("Delete (to Recycle)", delete_selected);
        // The album's tracks as they are now, in store order.
        add("Add Album to Current Playlist",
            [this, tracks] { w_.playlist_panel->_add_specific_paths_to_current_playlist(tracks); });
        break;
    }
    case NodeData::Type::Genre:
    case NodeData::Type::Artist:
        add("Edit Tags...", edit_tags);
        break;
    case NodeData::Type::None:
        return nullptr;
    }
    return menu;
}

void SelectionActions::_open_context_menu(const QPoint& pos) {
    const std::unique_ptr<QMenu> menu = _context_menu_at(pos);
    if (menu) {
        menu->exec(w_.tree->viewport()->mapToGlobal(pos));
    }
}

void SelectionActions::_delete_selected() {
    const QStringList paths = w_._collect_selected_file_paths();
    if (paths.isEmpty()) {
        return;
    }
    if (w_.root_controller->_refuse_while_unavailable(QStringLiteral("Delete"))) {
        return;
    }
    const TrackRecycler recycler(w_.ctx());
    const auto answer = w_.prompts().question(
        &w_, QStringLiteral("Delete"),
        QStringLiteral("Move %1 item(s) to %2?").arg(paths.size()).arg(recycler.bin_name()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    try {
        recycler.recycle(paths);
    } catch (...) {
        report_to_stderr(QStringLiteral("Delete"), std::current_exception());
    }
    // The store follows the disk whatever happened above.
    w_._reconcile_in_background(true);
}

void SelectionActions::_play_selected() {
    const QStringList paths = w_._collect_selected_file_paths();
    if (paths.isEmpty()) {
        return;
    }
    const TreeNode* track = paths.size() == 1 ? _selected_track(paths.first()) : nullptr;
    if (track) {
        _play_track(track->data.path, _album_of(*track));
    } else {
        w_.transport->play_list(paths, 0);
    }
}

void SelectionActions::_play_track(const QString& path, const QStringList& album) {
    // Only a look at the selection, not a command on it: nothing to say when it is empty.
    QStringList list = w_.browser->_collect_selected_file_paths();
    if (list.size() < 2 || !list.contains(path)) {
        list = album;
    }
    w_.transport->play_list(list, std::max(0, int(list.indexOf(path))));
}

QStringList SelectionActions::_album_of(const TreeNode& track) {
    const TreeNode* album = track.parent;
    if (!album || album->data.type != NodeData::Type::Album) {
        return {track.data.path};
    }
    QStringList paths;
    for (const auto& child : album->children) {
        if (child->is_track()) {
            paths << child->data.path;
        }
    }
    return paths;
}

const TreeNode* SelectionActions::_selected_track(const QString& stored_path) const {
    for (const QModelIndex& index : w_.tree->selectionModel()->selectedRows()) {
        const TreeNode* node = _node_at(index);
        if (node && node->is_track() && node->data.path == stored_path) {
            return node;
        }
    }
    return nullptr;
}

void SelectionActions::_open_in_shell(const QString& stored_path, const char* what) {
    try {
        shell_->open(w_._to_abs(stored_path));
    } catch (...) {
        report_to_stderr(QString::fromUtf8(what), std::current_exception());
    }
}

void SelectionActions::_reveal(const QString& stored_path) {
    _open_in_shell(stored_path, "Reveal in Explorer");
}

void SelectionActions::_open_folder(const QString& stored_folder) {
    _open_in_shell(stored_folder, "Open File Location");
}

void SelectionActions::_on_double_click(const QModelIndex& index) {
    const TreeNode* node = _node_at(index);
    if (node && node->is_track()) {
        w_.edit_actions->_rename_track(node->data.path, node->label);
    }
}
