#include "ui/playlist_panel.h"

#include "app/diagnostics.h"
#include "playlists/mirror_file.h"
#include "playlists/playlist_name_error.h"
#include "playlists/playlist_ops.h"
#include "store/store_messages.h"
#include "ui/main_window.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_table_widget.h"
#include "ui/transport_controller.h"

#include <QDropEvent>
#include <QMenu>
#include <QStatusBar>
#include <set>
#include <stdexcept>

namespace {

constexpr int STATUS_MS = 5000;
constexpr int STORE_FAILURE_MS = 8000;

// Store and file failures end the operation; standard error gets the full diagnostic text.
// A store failure is also told in the status bar: SQLite may refuse a lock at once, without
// the wait that would have shown it.
template <class F> bool reporting_failures(QStatusBar& status, const char* where, F&& work) {
    try {
        work();
        return true;
    } catch (...) {
        report_to_stderr(QString::fromLatin1(where), std::current_exception());
        try {
            throw;
        } catch (const SqliteError& e) {
            status.showMessage(store_failure_text(e), STORE_FAILURE_MS);
        } catch (...) {
        }
        return false;
    }
}

qint64 playlist_id(const QListWidgetItem& item) {
    return item.data(Qt::UserRole).toLongLong();
}

// The (track id, stored path) pair a row's title cell carries.
QVariantList track_pair(const QTableWidget& table, int row) {
    const QTableWidgetItem* title = table.item(row, 1);
    const QVariantList pair = title ? title->data(Qt::UserRole).toList() : QVariantList();
    return pair.size() == 2 ? pair : QVariantList();
}

} // namespace

PlaylistPanel::PlaylistPanel(MainWindow& window) : QObject(&window), window_(window) {}

PlaylistOps PlaylistPanel::ops() const {
    AppContext& ctx = window_.ctx();
    if (!ctx.db) {
        throw std::runtime_error("The library store is not open.");
    }
    return PlaylistOps(*ctx.db, ctx.paths, ctx.root_dir);
}

void PlaylistPanel::_load_playlists() {
    QListWidget* list = window_.list_playlists;
    list->clear();
    reporting_failures(*window_.statusBar(), "_load_playlists", [&] {
        for (const PlaylistInfo& p : ops().list_playlists()) {
            auto* item = new QListWidgetItem(p.name);
            item->setData(Qt::UserRole, p.id);
            list->addItem(item);
        }
    });
}

void PlaylistPanel::_on_playlist_selected(QListWidgetItem* current, QListWidgetItem* previous) {
    Q_UNUSED(current);
    Q_UNUSED(previous);
    _refresh_playlist_view();
}

void PlaylistPanel::_refresh_playlist_view() {
    QTableWidget* table = window_.tbl_playlist;
    table->setRowCount(0);
    const QListWidgetItem* item = window_.list_playlists->currentItem();
    if (!item) {
        return;
    }
    reporting_failures(*window_.statusBar(), "_refresh_playlist_view", [&] {
        const std::vector<PlaylistEntry> entries = ops().playlist_entries(playlist_id(*item));
        table->setRowCount(static_cast<int>(entries.size()));
        for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
            const PlaylistEntry& e = entries[static_cast<size_t>(row)];
            auto* number = new QTableWidgetItem(QString::number(e.position));
            number->setFlags(number->flags() & ~Qt::ItemIsEditable);
            auto* title = new QTableWidgetItem(e.title);
            title->setData(Qt::UserRole, QVariantList{e.track_id, e.path});
            table->setItem(row, 0, number);
            table->setItem(row, 1, title);
            table->setItem(row, 2, new QTableWidgetItem(e.artist));
            table->setItem(row, 3, new QTableWidgetItem(e.album));
        }
    });
    _mark_playing();
}

std::unique_ptr<QMenu> PlaylistPanel::_playlist_menu() {
    if (!window_.list_playlists->currentItem()) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(window_.tbl_playlist);
    connect(menu->addAction(QStringLiteral("Play")), &QAction::triggered, this,
            &PlaylistPanel::_play_from_playlist_table);
    connect(menu->addAction(QStringLiteral("Remove from Playlist")), &QAction::triggered, this,
            &PlaylistPanel::_remove_selected_from_playlist);
    return menu;
}

void PlaylistPanel::_open_playlist_menu(const QPoint& pos) {
    if (const std::unique_ptr<QMenu> menu = _playlist_menu()) {
        menu->exec(window_.tbl_playlist->viewport()->mapToGlobal(pos));
    }
}

void PlaylistPanel::_play_from_playlist_table() {
    const QModelIndexList selected = window_.tbl_playlist->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return;
    }
    int top = selected.front().row();
    for (const QModelIndex& index : selected) {
        top = std::min(top, index.row());
    }
    const QTableWidget& table = *window_.tbl_playlist;
    if (track_pair(table, top).isEmpty()) {
        return;
    }
    // The whole playlist as the table shows it, so that playing goes on down the rows.
    QStringList paths;
    int index = 0;
    for (int row = 0; row < table.rowCount(); ++row) {
        const QVariantList pair = track_pair(table, row);
        if (row == top) {
            index = int(paths.size());
        }
        if (!pair.isEmpty()) {
            paths << pair.at(1).toString();
        }
    }
    window_.transport->play_list(paths, index, playlist_id(*window_.list_playlists->currentItem()));
}

void PlaylistPanel::_mark_playing() {
    if (!window_.transport) {
        return;
    }
    QTableWidget& table = *window_.tbl_playlist;
    const TransportController& transport = *window_.transport;
    const QListWidgetItem* item = window_.list_playlists->currentItem();
    int playing_row = -1;
    if (item && transport.queue_playlist_id() >= 0 &&
        playlist_id(*item) == transport.queue_playlist_id()) {
        // The entry's own row while the table is as it was when playing began, else the first
        // row of the same track.
        const QString path = transport.current_path();
        const QVariantList at_index = track_pair(table, transport.queue_index());
        if (!at_index.isEmpty() && at_index.at(1).toString() == path) {
            playing_row = transport.queue_index();
        }
        for (int row = 0; playing_row < 0 && row < table.rowCount(); ++row) {
            const QVariantList pair = track_pair(table, row);
            if (!pair.isEmpty() && pair.at(1).toString() == path) {
                playing_row = row;
            }
        }
    }
    for (int row = 0; row < table.rowCount(); ++row) {
        for (int column = 0; column < table.columnCount(); ++column) {
            if (QTableWidgetItem* cell = table.item(row, column)) {
                QFont font = cell->font();
                if (font.bold() != (row == playing_row)) {
                    font.setBold(row == playing_row);
                    cell->setFont(font);
                }
            }
        }
    }
}

void PlaylistPanel::_playlist_drop(QDropEvent* event) {
    PlaylistListWidget* list = window_.list_playlists;
    event->ignore();
    const QListWidgetItem* target = list->itemAt(event->position().toPoint());
    if (!target) {
        target = list->currentItem();
    }
    if (!target) {
        return;
    }
    // The library's selection is what is added, whatever the drag carries.
    const QStringList paths = window_._collect_selected_file_paths();
    if (paths.isEmpty()) {
        return;
    }
    if (add_to(*target, paths)) {
        event->acceptProposedAction();
    }
}

void PlaylistPanel::_new_playlist() {
    const std::optional<QString> typed = window_.prompts().text_input(
        &window_, QStringLiteral("New Playlist"), QStringLiteral("Playlist name:"), QString());
    if (!typed) {
        return;
    }
    const QString name = PlaylistOps::normalised_name(*typed);
    qint64 pid = 0;
    try {
        pid = ops().create_playlist(name);
    } catch (const PlaylistNameError& e) {
        window_.prompts().warning(&window_, QStringLiteral("New Playlist"),
                                  QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        report_to_stderr(QStringLiteral("_new_playlist"), std::current_exception());
        return;
    }
    _load_playlists();
    QListWidget* list = window_.list_playlists;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == name) {
            list->setCurrentItem(list->item(i));
            break;
        }
    }
    try {
        ops()._export_playlist_m3u8(pid, name);
    } catch (const MirrorWriteError& e) {
        window_.prompts().warning(
            &window_, QStringLiteral("New Playlist"),
            QStringLiteral("Playlist created; its file could not be written: ") +
                QString::fromUtf8(e.what()));
    } catch (...) {
        report_to_stderr(QStringLiteral("_export_playlist_m3u8"), std::current_exception());
    }
}

void PlaylistPanel::_delete_playlist() {
    const QListWidgetItem* item = window_.list_playlists->currentItem();
    if (!item) {
        window_.prompts().information(&window_, QStringLiteral("Delete Playlist"),
                                      QStringLiteral("Select a playlist to delete."));
        return;
    }
    const QString name = item->text();
    const qint64 pid = playlist_id(*item);
    const auto answer =
        window_.prompts().question(&window_, QStringLiteral("Delete Playlist"),
                                   QStringLiteral("Delete playlist '%1'?").arg(name),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes) {
        return;
    }
    if (!reporting_failures(*window_.statusBar(), "_delete_playlist",
                            [&] { ops().delete_playlist(pid); })) {
        return;
    }
    _load_playlists();
    window_.tbl_playlist->setRowCount(0);
}

void PlaylistPanel::_add_selected_to_current_playlist() {
    const QListWidgetItem* item = window_.list_playlists->currentItem();
    if (!item) {
        window_.prompts().information(&window_, QStringLiteral("Add to Playlist"),
                                      QStringLiteral("Select a playlist on the right first."));
        return;
    }
    const QStringList paths = window_._collect_selected_file_paths();
    if (paths.isEmpty()) {
        window_.prompts().information(&window_, QStringLiteral("Add to Playlist"),
                                      QStringLiteral("Select one or more tracks in the library."));
        return;
    }
    add_to(*item, paths);
}

void PlaylistPanel::_add_specific_paths_to_current_playlist(const QStringList& paths) {
    const QListWidgetItem* item = window_.list_playlists->currentItem();
    if (!item) {
        window_.prompts().information(&window_, QStringLiteral("Add to Playlist"),
                                      QStringLiteral("Select a playlist on the right first."));
        return;
    }
    add_to(*item, paths);
}

bool PlaylistPanel::add_to(const QListWidgetItem& item, const QStringList& paths) {
    const qint64 pid = playlist_id(item);
    const QString name = item.text();
    return reporting_failures(*window_.statusBar(), "_add_paths_to_playlist", [&] {
        PlaylistOps playlists = ops();
        const int added = playlists._add_paths_to_playlist(pid, paths);
        QString done =
            QStringLiteral("Added %1 track(s) to '%2'").arg(QString::number(added), name);
        try {
            playlists._export_playlist_m3u8(pid, name);
        } catch (const MirrorWriteError& e) {
            // The tracks are in the playlist all the same.
            done +=
                QStringLiteral("; its file could not be written: ") + QString::fromUtf8(e.what());
        }
        _refresh_playlist_view();
        window_.statusBar()->showMessage(done, STATUS_MS);
    });
}

void PlaylistPanel::_remove_selected_from_playlist() {
    const QListWidgetItem* item = window_.list_playlists->currentItem();
    if (!item) {
        return;
    }
    const QTableWidget& table = *window_.tbl_playlist;
    std::set<int> rows;
    for (const QModelIndex& index : table.selectionModel()->selectedIndexes()) {
        rows.insert(index.row());
    }
    QList<qint64> track_ids;
    for (const int row : rows) {
        const QVariantList pair = track_pair(table, row);
        if (!pair.isEmpty()) {
            track_ids << pair.at(0).toLongLong();
        }
    }
    if (track_ids.isEmpty()) {
        return;
    }
    const qint64 pid = playlist_id(*item);
    const QString name = item->text();
    reporting_failures(*window_.statusBar(), "_remove_selected_from_playlist", [&] {
        const int removed = ops()._remove_selected_from_playlist(pid, name, track_ids);
        _refresh_playlist_view();
        window_.statusBar()->showMessage(
            QStringLiteral("Removed %1 track(s) from '%2'").arg(QString::number(removed), name),
            STATUS_MS);
    });
}
