/*
 * Shows the playlists and, below them, the entries of the current one, and carries out the user's
 * work on them. Actions, buttons, the context menu and drops lead to handlers that take the
 * playlist from the list's current item or the drop target, work on the store through a
 * short-lived operations object, then refill the widgets from the store. List items and title
 * cells carry the ids and stored paths that later steps read back. Rebuilding the list deletes its
 * items, so ids and names are copied first. What is playing is remembered apart from the table, so
 * a refill can mark it again.
 */
#include "ui/playlist_panel.h"

#include "app/diagnostics.h"
#include "context/app_context.h"
#include "fileops/playlist_import.h"
#include "playlists/mirror_file.h"
#include "playlists/playlist_name_error.h"
#include "playlists/playlist_ops.h"
#include "store/store_messages.h"
#include "ui/action_registry.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_table_widget.h"
#include "ui/prompts.h"

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QVBoxLayout>
#include <set>
#include <stdexcept>

namespace {

constexpr int STATUS_MS = 5000;
// The title cell of an entry whose file was not found.
constexpr int MISSING_ROLE = Qt::UserRole + 1;
// The title cell's entry id: a missing entry has no track to name it.
constexpr int ENTRY_ROLE = Qt::UserRole + 2;
// Lines of not-found entries an import box lists before it only counts the rest.
constexpr int LISTED_AT_MOST = 30;
// Store failures stay on screen longer than ordinary results, which get STATUS_MS.
constexpr int STORE_FAILURE_MS = 8000;
// Long enough to read where the file was looked for.
constexpr int MISSING_MS = 8000;

// Store and file failures end the operation; standard error gets the full diagnostic text.
// A store failure is also told in the status bar: SQLite may refuse a lock at once, without
// the wait that would have shown it.
template <class F> bool reporting_failures(QStatusBar& status, const char* where, F&& work) {
    // Returns true only when the work ran to its end. Steps inside the work that come after a
    // throwing call are skipped, so callers put their refresh and success message last.
    try {
        work();
        return true;
    } catch (...) {
        report_to_stderr(QString::fromLatin1(where), std::current_exception());
        // The exception is thrown again inside its own handler only to sort it by type. A
        // SqliteError reaches the status bar; anything else has already been written to standard
        // error and is swallowed here, so no exception from the work leaves this function.
        try {
            throw;
        } catch (const SqliteError& e) {
            status.showMessage(store_failure_text(e), STORE_FAILURE_MS);
        } catch (...) {
        }
        return false;
    }
}

// Reads the id that load_playlists stored under Qt::UserRole. The item must not be null, so
// callers test the current item first.
qint64 playlist_id(const QListWidgetItem& item) {
    return item.data(Qt::UserRole).toLongLong();
}

// The (track id, stored path) pair a row's title cell carries.
QVariantList track_pair(const QTableWidget& table, int row) {
    // item() gives null for a row outside the table, so a row of -1 or an index from before a
    // refill yields an empty list instead of a crash. Callers need only test for empty before
    // reading elements 0 and 1.
    const QTableWidgetItem* title = table.item(row, 1);
    const QVariantList pair = title ? title->data(Qt::UserRole).toList() : QVariantList();
    return pair.size() == 2 ? pair : QVariantList();
}

// The entry id of a row; -1 when the row carries none.
qint64 entry_id(const QTableWidget& table, int row) {
    const QTableWidgetItem* title = table.item(row, 1);
    return title && title->data(ENTRY_ROLE).isValid() ? title->data(ENTRY_ROLE).toLongLong() : -1;
}

// What names a row across a refill: its track (a playlist holds a track once, and an undo
// that puts entries back gives them new ids), or the entry itself when its track is missing.
QString row_key(const QTableWidget& table, int row) {
    const QVariantList pair = track_pair(table, row);
    if (!pair.isEmpty() && pair.at(0).toLongLong() > 0) {
        // The prefixes keep two kinds of id apart: track 7 gives "t7" and entry 7 gives "e7", so a
        // missing entry cannot be taken for a track with the same number.
        return QStringLiteral("t") + QString::number(pair.at(0).toLongLong());
    }
    const qint64 id = entry_id(table, row);
    return id >= 0 ? QStringLiteral("e") + QString::number(id) : QString();
}

} // namespace

// The widgets must exist before anything is connected or bound, so build() runs first. The two
// buttons are bound to action ids registered just above. The drop handler captures this, which is
// sound because the list is a child of the panel and does not outlive it.
PlaylistPanel::PlaylistPanel(AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                             ActionRegistry& actions, QWidget* parent)
    : QWidget(parent), ctx_(ctx), prompts_(prompts), status_bar_(status_bar), actions_(actions) {
    build();
    connect(actions.add(QStringLiteral("playlist.new"), QStringLiteral("New Playlist")),
            &QAction::triggered, this, &PlaylistPanel::new_playlist);
    connect(actions.add(QStringLiteral("playlist.delete"), QStringLiteral("Delete Playlist")),
            &QAction::triggered, this, &PlaylistPanel::delete_playlist);
    connect(actions.add(QStringLiteral("playlist.play"), QStringLiteral("Play")),
            &QAction::triggered, this, &PlaylistPanel::play_selected);
    connect(actions.add(QStringLiteral("playlist.remove"), QStringLiteral("Remove from Playlist")),
            &QAction::triggered, this, &PlaylistPanel::remove_selected);
    connect(actions.add(QStringLiteral("playlist.remove_missing"),
                        QStringLiteral("Remove Missing Entries")),
            &QAction::triggered, this, &PlaylistPanel::remove_missing);
    connect(
        actions.add(QStringLiteral("file.import_playlist"), QStringLiteral("Import Playlist...")),
        &QAction::triggered, this, &PlaylistPanel::import_playlist);
    actions.bind(*new_button_, QStringLiteral("playlist.new"));
    actions.bind(*delete_button_, QStringLiteral("playlist.delete"));
    list_->on_drop = [this](QDropEvent* e) { drop(e); };
    connect(table_, &QWidget::customContextMenuRequested, this, &PlaylistPanel::open_playlist_menu);
    connect(table_, &QAbstractItemView::doubleClicked, this, &PlaylistPanel::play_selected);
    connect(table_, &PlaylistTableWidget::remove_requested, this, &PlaylistPanel::remove_selected);
    // Filled before its current-item signal is connected, so no playlist shows at start-up.
    load_playlists();
    connect(list_, &QListWidget::currentItemChanged, this, &PlaylistPanel::refresh_view);
}

// Creates and lays out the widgets without connecting them. The stretch factors 1 and 2 give the
// table twice the list's share of the spare height. The table's column order (number, title,
// artist, album) is relied on elsewhere: column 1 is where the row helpers look for ids and paths.
void PlaylistPanel::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    list_ = new PlaylistListWidget(this);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAcceptDrops(true);
    list_->setDragEnabled(false);
    list_->setDragDropMode(QAbstractItemView::DropOnly);
    new_button_ = new QPushButton(QStringLiteral("New Playlist"), this);
    delete_button_ = new QPushButton(QStringLiteral("Delete Playlist"), this);
    table_ = new PlaylistTableWidget(0, 4, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Title"),
                                       QStringLiteral("Artist"), QStringLiteral("Album")});
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    // The "#" column already numbers the entries.
    table_->verticalHeader()->setVisible(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);

    column->addWidget(new QLabel(QStringLiteral("Playlists"), this));
    column->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(new_button_);
    buttons->addWidget(delete_button_);
    column->addLayout(buttons);
    column->addWidget(new QLabel(QStringLiteral("Playlist Contents"), this));
    column->addWidget(table_, 2);
}

// Made anew for each use from what the context holds at that moment, so no operations object is
// kept across a change of store or root. It throws when no store is open, so calls belong inside a
// try block or reporting_failures.
PlaylistOps PlaylistPanel::ops() const {
    AppContext& ctx = ctx_;
    if (!ctx.db) {
        throw std::runtime_error("The library store is not open.");
    }
    return PlaylistOps(*ctx.db, ctx.paths, ctx.root_dir);
}

// Rebuilds the list and leaves no item current; callers that want a selection must set it
// afterwards. Item pointers taken before the call are dangling after it. If the store cannot be
// read, the list has already been cleared.
void PlaylistPanel::load_playlists() {
    QListWidget* list = list_;
    list->clear();
    reporting_failures(status_bar_, "load_playlists", [&] {
        for (const PlaylistInfo& p : ops().list_playlists()) {
            auto* item = new QListWidgetItem(p.name);
            item->setData(Qt::UserRole, p.id);
            list->addItem(item);
        }
    });
}

// Rebuilds the list but keeps the current playlist, found again by id, so a rename does not lose
// it. If that playlist is gone, no item is current and refresh_view empties the table.
void PlaylistPanel::reload_playlists() {
    const QListWidgetItem* item = list_->currentItem();
    const qint64 current = item ? playlist_id(*item) : -1;
    {
        // Emptied and filled without a word, so the table is not emptied on the way.
        const QSignalBlocker quiet(list_);
        // Without the blocker, clearing the list would run refresh_view with no current item. That
        // would reset shown_playlist_ to -1, and the selection and scroll position could no longer
        // be restored.
        load_playlists();
        for (int i = 0; i < list_->count(); ++i) {
            if (playlist_id(*list_->item(i)) == current) {
                list_->setCurrentItem(list_->item(i));
                break;
            }
        }
    }
    // Called by hand because the blocked signal did not do it. shown_playlist_ still holds the old
    // id, so the same playlist keeps its selection and scroll position.
    refresh_view();
}

// Refills the table from the store for the current playlist. Rows are remembered by key rather
// than by number, because entries may have been added, removed or moved: if track 12 was selected
// in row 5 and now sits in row 4, "t12" selects row 4.
void PlaylistPanel::refresh_view() {
    QTableWidget* table = table_;
    const QListWidgetItem* item = list_->currentItem();
    const qint64 pid = item ? playlist_id(*item) : -1;
    // The same playlist again (the library or the playlist changed): the user's place in it
    // stays.
    QSet<QString> selected_keys;
    QString current_key;
    int scroll = 0;
    // For a different playlist the keys stay empty and the scroll value stays 0, so it opens at
    // the top with nothing selected.
    if (pid >= 0 && pid == shown_playlist_) {
        for (const QModelIndex& index : table->selectionModel()->selectedRows(1)) {
            const QString key = row_key(*table, index.row());
            if (!key.isEmpty()) {
                selected_keys.insert(key);
            }
        }
        current_key = row_key(*table, table->currentRow());
        scroll = table->verticalScrollBar()->value();
    }
    // The keys had to be read before this point, since dropping the rows also drops their cells
    // and the selection.
    shown_playlist_ = pid;
    table->setRowCount(0);
    if (!item) {
        return;
    }
    reporting_failures(status_bar_, "refresh_view", [&] {
        const std::vector<PlaylistEntry> entries = ops().playlist_entries(pid);
        table->setRowCount(static_cast<int>(entries.size()));
        for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
            const PlaylistEntry& e = entries[static_cast<size_t>(row)];
            auto* number = new QTableWidgetItem(QString::number(e.position));
            number->setFlags(number->flags() & ~Qt::ItemIsEditable);
            auto* title = new QTableWidgetItem(e.title);
            // The order matters: track_pair's readers take element 0 as the track id and element 1
            // as the stored path.
            title->setData(Qt::UserRole, QVariantList{e.track_id, e.path});
            title->setData(ENTRY_ROLE, e.entry_id);
            table->setItem(row, 0, number);
            table->setItem(row, 1, title);
            table->setItem(row, 2, new QTableWidgetItem(e.artist));
            table->setItem(row, 3, new QTableWidgetItem(e.album));
            const QString absolute = ctx_.to_abs(e.path);
            // Either sign is enough: the entry's own flag, or a look at the disk now. The row's
            // cells must be in place before this, because mark_missing skips empty cells.
            if (e.missing || !QFileInfo(absolute).isFile()) {
                mark_missing(row, absolute);
            }
        }
    });
    // After a failed read there may be no rows, and the loop then does nothing. Rows with an empty
    // key are skipped, so an empty current_key matches none of them.
    QItemSelectionModel* selection = table->selectionModel();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString key = row_key(*table, row);
        if (key.isEmpty()) {
            continue;
        }
        if (key == current_key) {
            // NoUpdate moves only the current cell. The selection is rebuilt separately below,
            // adding one row at a time.
            selection->setCurrentIndex(table->model()->index(row, 1),
                                       QItemSelectionModel::NoUpdate);
        }
        if (selected_keys.contains(key)) {
            selection->select(table->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Comes after the current cell is set, because a change of current cell can make the view
    // scroll to it.
    table->verticalScrollBar()->setValue(scroll);
    // The new cells have plain fonts, so the playing row has to be made bold again after each
    // refill.
    show_playing();
}

// Reads the mark left by mark_missing and does not look at the disk, so the answer is as old as
// the last fill or the last refused attempt to play the row.
bool PlaylistPanel::is_missing_row(int row) const {
    const QTableWidgetItem* title = table_->item(row, 1);
    return title && title->data(MISSING_ROLE).toBool();
}

// Greys the row and sets the flag is_missing_row reads. Nothing takes the mark off a cell; it goes
// when refresh_view replaces the cells.
void PlaylistPanel::mark_missing(int row, const QString& absolute_path) {
    QTableWidget& table = *table_;
    const QColor grey = table.palette().color(QPalette::Disabled, QPalette::Text);
    const QString tip = QStringLiteral("Missing: no file at %1.\nPut the file back, or remove the "
                                       "entry with \"Remove Missing Entries\".")
                            .arg(QDir::toNativeSeparators(absolute_path));
    for (int column = 0; column < table.columnCount(); ++column) {
        if (QTableWidgetItem* cell = table.item(row, column)) {
            cell->setForeground(grey);
            cell->setToolTip(tip);
            QFont font = cell->font();
            font.setItalic(true);
            cell->setFont(font);
        }
    }
    if (QTableWidgetItem* title = table.item(row, 1)) {
        title->setData(MISSING_ROLE, true);
    }
}

// Returns null when no playlist is current, which open_playlist_menu takes as nothing to show. The
// caller owns the menu although it has a parent; destroying it first detaches it from the table.
std::unique_ptr<QMenu> PlaylistPanel::playlist_menu() {
    if (!list_->currentItem()) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(table_);
    actions_.fill_menu(*menu, {QStringLiteral("playlist.play"), QStringLiteral("playlist.remove"),
                               QStringLiteral("playlist.remove_missing")});
    return menu;
}

void PlaylistPanel::open_playlist_menu(const QPoint& pos) {
    if (const std::unique_ptr<QMenu> menu = playlist_menu()) {
        menu->exec(table_->viewport()->mapToGlobal(pos));
    }
}

// Plays from the topmost selected row downwards. Only that row's file is checked on disk here; for
// the others the marks in the table decide.
void PlaylistPanel::play_selected() {
    if (!list_->currentItem()) {
        return;
    }
    const QModelIndexList selected = table_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return;
    }
    // Selected indexes come one per cell and in no promised order, so the smallest row is searched
    // for: with rows 5 and 2 selected, playing starts at row 2.
    int top = selected.front().row();
    for (const QModelIndex& index : selected) {
        top = std::min(top, index.row());
    }
    const QTableWidget& table = *table_;
    const QVariantList top_pair = track_pair(table, top);
    if (top_pair.isEmpty()) {
        return;
    }
    // Looked at again: the file may have gone since the table was filled.
    const QString top_file = ctx_.to_abs(top_pair.at(1).toString());
    if (!QFileInfo(top_file).isFile()) {
        mark_missing(top, top_file);
        status_bar_.showMessage(
            QStringLiteral("Not played: the file of '%1' is missing (%2).")
                .arg(table.item(top, 1)->text(), QDir::toNativeSeparators(top_file)),
            MISSING_MS);
        return;
    }
    // The playlist as the table shows it, so that playing goes on down the rows; entries
    // known to be missing are left out, so playing passes over them.
    QStringList paths;
    // Becomes the position in paths, not the table row. With row 1 missing and row 2 on top, only
    // row 0 has been added when row 2 is reached, so the index is 1.
    int index = 0;
    for (int row = 0; row < table.rowCount(); ++row) {
        const QVariantList pair = track_pair(table, row);
        if (row == top) {
            index = int(paths.size());
        }
        // The top row is let through even if still marked missing, since its file was found just
        // above. Leaving it out would make the index point at another track.
        if (!pair.isEmpty() && (row == top || !is_missing_row(row))) {
            paths << pair.at(1).toString();
        }
    }
    emit play_requested(paths, index, playlist_id(*list_->currentItem()));
}

// Remembers the playing entry even when another playlist is shown, so that it is marked once its
// playlist is opened. A negative playlist id means no row is marked.
void PlaylistPanel::mark_playing(qint64 playlist, int index, const QString& stored_path) {
    playing_playlist_ = playlist;
    playing_index_ = index;
    playing_path_ = stored_path;
    show_playing();
}

void PlaylistPanel::show_playing() {
    QTableWidget& table = *table_;
    const QListWidgetItem* item = list_->currentItem();
    int playing_row = -1;
    if (item && playing_playlist_ >= 0 && playlist_id(*item) == playing_playlist_) {
        // The entry's own row while the table is as it was when playing began, else the first
        // row of the same track.
        const QString path = playing_path_;
        // The index counts only if that row carries the playing path. An index out of range or
        // shifted by a change gives an empty pair or another path, and the search below takes
        // over.
        const QVariantList at_index = track_pair(table, playing_index_);
        if (!at_index.isEmpty() && at_index.at(1).toString() == path) {
            playing_row = playing_index_;
        }
        for (int row = 0; playing_row < 0 && row < table.rowCount(); ++row) {
            const QVariantList pair = track_pair(table, row);
            if (!pair.isEmpty() && pair.at(1).toString() == path) {
                playing_row = row;
            }
        }
    }
    // Covers the whole table, so the former playing row loses its bold in the same pass; with
    // playing_row at -1 every row does. Changing a copy of the cell's font keeps the italics of
    // missing rows.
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

// Adds to the playlist under the pointer, or to the current one when the drop lands on empty
// space. The event is refused at the start, so each early return leaves it refused.
void PlaylistPanel::drop(QDropEvent* event) {
    PlaylistListWidget* list = list_;
    event->ignore();
    const QListWidgetItem* target = list->itemAt(event->position().toPoint());
    if (!target) {
        target = list->currentItem();
    }
    if (!target) {
        return;
    }
    // The library's selection is what is added, whatever the drag carries.
    const QStringList paths = (selection_source_ ? selection_source_() : QStringList());
    if (paths.isEmpty()) {
        return;
    }
    // True here means that add_to finished without a failure; the number of tracks added is not
    // looked at.
    if (add_to(*target, paths)) {
        event->acceptProposedAction();
    }
}

void PlaylistPanel::new_playlist() {
    const std::optional<QString> typed = prompts_.text_input(
        window(), QStringLiteral("New Playlist"), QStringLiteral("Playlist name:"), QString());
    if (!typed) {
        return;
    }
    // The same normalised text goes to the store, the search in the list and the export, so the
    // new item can be found by its text.
    const QString name = PlaylistOps::normalised_name(*typed);
    qint64 pid = 0;
    try {
        pid = ops().create_playlist(name);
    } catch (const PlaylistNameError& e) {
        prompts_.warning(window(), QStringLiteral("New Playlist"), QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        report_to_stderr(QStringLiteral("new_playlist"), std::current_exception());
        return;
    }
    load_playlists();
    QListWidget* list = list_;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == name) {
            // Making the item current runs refresh_view through the signal, so the table needs no
            // separate call.
            list->setCurrentItem(list->item(i));
            break;
        }
    }
    // The playlist exists by now, so a failed export is reported but undoes nothing.
    try {
        ops().export_playlist_m3u8(pid, name);
    } catch (const MirrorWriteError& e) {
        prompts_.warning(window(), QStringLiteral("New Playlist"),
                         QStringLiteral("Playlist created; its file could not be written: ") +
                             QString::fromUtf8(e.what()));
    } catch (...) {
        report_to_stderr(QStringLiteral("export_playlist_m3u8"), std::current_exception());
    }
}

void PlaylistPanel::delete_playlist() {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) {
        prompts_.information(window(), QStringLiteral("Delete Playlist"),
                             QStringLiteral("Select a playlist to delete."));
        return;
    }
    // Copied now because load_playlists below deletes the item.
    const QString name = item->text();
    const qint64 pid = playlist_id(*item);
    const auto answer =
        prompts_.question(window(), QStringLiteral("Delete Playlist"),
                          QStringLiteral("Delete playlist '%1'?").arg(name),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes) {
        return;
    }
    // On failure the list and table stay as they were, still showing the playlist.
    if (!reporting_failures(status_bar_, "delete_playlist", [&] { ops().delete_playlist(pid); })) {
        return;
    }
    load_playlists();
    table_->setRowCount(0);
}

void PlaylistPanel::add_library_selection() {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) {
        prompts_.information(window(), QStringLiteral("Add to Playlist"),
                             QStringLiteral("Select a playlist on the right first."));
        return;
    }
    const QStringList paths = (selection_source_ ? selection_source_() : QStringList());
    if (paths.isEmpty()) {
        prompts_.information(window(), QStringLiteral("Add to Playlist"),
                             QStringLiteral("Select one or more tracks in the library."));
        return;
    }
    add_to(*item, paths);
}

// Takes the paths from the caller rather than from the library selection, and uses the current
// playlist as the target.
void PlaylistPanel::add_tracks(const QStringList& paths) {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) {
        prompts_.information(window(), QStringLiteral("Add to Playlist"),
                             QStringLiteral("Select a playlist on the right first."));
        return;
    }
    add_to(*item, paths);
}

bool PlaylistPanel::add_to(const QListWidgetItem& item, const QStringList& paths) {
    const qint64 pid = playlist_id(item);
    const QString name = item.text();
    return reporting_failures(status_bar_, "add_paths_to_playlist", [&] {
        PlaylistOps playlists = ops();
        const int added = playlists.add_paths_to_playlist(pid, paths);
        QString done =
            QStringLiteral("Added %1 track(s) to '%2'").arg(QString::number(added), name);
        // Caught here so that a failed file write does not skip the refresh and the message, or
        // turn the result into false.
        try {
            playlists.export_playlist_m3u8(pid, name);
        } catch (const MirrorWriteError& e) {
            // The tracks are in the playlist all the same.
            done +=
                QStringLiteral("; its file could not be written: ") + QString::fromUtf8(e.what());
        }
        refresh_view();
        status_bar_.showMessage(done, STATUS_MS);
    });
}

void PlaylistPanel::remove_selected() {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) {
        return;
    }
    const QTableWidget& table = *table_;
    // A selected row yields an index for each of its cells, so three rows of four columns give
    // twelve indexes. The set reduces them to three row numbers in ascending order.
    std::set<int> rows;
    for (const QModelIndex& index : table.selectionModel()->selectedIndexes()) {
        rows.insert(index.row());
    }
    QList<qint64> entry_ids;
    for (const int row : rows) {
        const qint64 id = entry_id(table, row);
        // Rows that carry no entry id are passed over; if none is left, the store is not touched.
        if (id >= 0) {
            entry_ids << id;
        }
    }
    if (entry_ids.isEmpty()) {
        return;
    }
    const qint64 pid = playlist_id(*item);
    const QString name = item->text();
    reporting_failures(status_bar_, "remove_selected", [&] {
        const int removed = ops().remove_entries(pid, name, entry_ids);
        refresh_view();
        status_bar_.showMessage(
            QStringLiteral("Removed %1 track(s) from '%2'").arg(QString::number(removed), name),
            STATUS_MS);
    });
}

void PlaylistPanel::remove_missing() {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) {
        return;
    }
    const qint64 pid = playlist_id(*item);
    const QString name = item->text();
    reporting_failures(status_bar_, "remove_missing", [&] {
        int removed = 0;
        QString done;
        try {
            removed = ops().remove_missing_entries(pid, name);
            done = PlaylistOps::missing_removed_text(removed, name);
        } catch (const MirrorWriteError& e) {
            // The call threw before giving a count, so this message names no number.
            done = QStringLiteral("Missing entries removed from '%1'; its file could not be "
                                  "written: %2")
                       .arg(name, QString::fromUtf8(e.what()));
        }
        refresh_view();
        status_bar_.showMessage(done, STATUS_MS);
    });
}

void PlaylistPanel::import_playlist() {
    const QString title = QStringLiteral("Import Playlist");
    const QString file = prompts_.open_file(
        window(), title, QString(), QStringLiteral("Playlists (*.m3u *.m3u8);;All files (*)"));
    if (file.isEmpty()) {
        return;
    }
    QString typed = PlaylistImport::default_name(file);
    PlaylistImport::Imported done;
    // Repeats only for a refused name, starting the next prompt with the text last typed.
    // Cancelling, an unreadable file or any other failure returns before the list is touched.
    for (;;) {
        const std::optional<QString> answer =
            prompts_.text_input(window(), title, QStringLiteral("Playlist name:"), typed);
        if (!answer) {
            return;
        }
        typed = *answer;
        try {
            if (!ctx_.db) {
                throw std::runtime_error("The library store is not open.");
            }
            done = PlaylistImport(*ctx_.db, ctx_.paths, ctx_.root_dir).import_file(file, typed);
            break;
        } catch (const PlaylistNameError& e) {
            // As for a new playlist: the user picks another name, or cancels.
            prompts_.warning(window(), title, QString::fromUtf8(e.what()));
        } catch (const M3uReadError& e) {
            prompts_.warning(window(), title, QString::fromUtf8(e.what()));
            return;
        } catch (...) {
            report_to_stderr(QStringLiteral("import_playlist"), std::current_exception());
            try {
                throw;
            } catch (const SqliteError& e) {
                status_bar_.showMessage(store_failure_text(e), STORE_FAILURE_MS);
            } catch (...) {
            }
            return;
        }
    }
    load_playlists();
    for (int i = 0; i < list_->count(); ++i) {
        // Found by the id the import returned, so the match does not depend on how the typed name
        // was stored.
        if (playlist_id(*list_->item(i)) == done.pid) {
            list_->setCurrentItem(list_->item(i));
            break;
        }
    }
    // Passing both values to one arg() call fills the places in a single pass, so a playlist name
    // that itself contains "%2" is left intact.
    QString text = QStringLiteral("Imported playlist '%1' with %2 track(s).")
                       .arg(done.name, QString::number(done.added));
    if (!done.mirror_failure.isEmpty()) {
        text += QStringLiteral(" Its file could not be written: ") + done.mirror_failure;
    }
    status_bar_.showMessage(text, STATUS_MS);
    if (!done.not_found.isEmpty()) {
        // With 35 entries not found, the box shows 30 lines and then "... and 5 more", while its
        // heading still gives 35.
        QStringList lines = done.not_found.mid(0, LISTED_AT_MOST);
        if (done.not_found.size() > LISTED_AT_MOST) {
            lines << QStringLiteral("... and %1 more").arg(done.not_found.size() - LISTED_AT_MOST);
        }
        prompts_.information(
            window(), title,
            text + QStringLiteral("\n\nNot in the library (%1):\n").arg(done.not_found.size()) +
                lines.join(QLatin1Char('\n')));
    }
}
