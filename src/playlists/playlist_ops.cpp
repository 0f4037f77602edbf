#include "playlists/playlist_ops.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/file_status.h"
#include "app/library_layout.h"
#include "app/root_availability.h"
#include "playlists/mirror_file.h"
#include "playlists/mirror_names.h"
#include "playlists/playlist_name_error.h"
#include "store/library_db.h"
#include "store/missing_entries.h"
#include "store/playlist_positions.h"
#include "store/store_backup.h"
#include "store/transaction_guard.h"
#include "store/undo_history.h"

#include <QCborArray>
#include <QFileInfo>

#include <limits>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Every write takes the lock when it begins, so it waits on the busy timeout like any other
// write. A transaction that read first and then wants to write is refused at once while
// another connection writes (SQLite cannot wait there without risking a deadlock).
constexpr TransactionGuard::Mode WRITE = TransactionGuard::Mode::Immediate;

QString text_or_empty(const RowView& row, int i) {
    return row.is_null(i) ? QString() : row.text(i);
}

} // namespace

PlaylistOps::PlaylistOps(LibraryDB& db, StoredPaths paths, QString root_dir)
    : db_(db), paths_(std::move(paths)), root_dir_(std::move(root_dir)) {}

std::vector<PlaylistInfo> PlaylistOps::list_playlists() {
    std::vector<PlaylistInfo> out;
    // The default (binary) collation compares UTF-8 bytes, which is code-point order.
    db_.query_each(QStringLiteral("SELECT id, name FROM playlists ORDER BY name"), {},
                   [&](const RowView& row) {
                       out.push_back({row.int64(0), row.text(1)});
                   });
    return out;
}

std::vector<PlaylistEntry> PlaylistOps::playlist_entries(qint64 pid) {
    std::vector<PlaylistEntry> out;
    if (!MissingEntries::supported(db_)) {
        // An older store read as it is: every entry has its track.
        db_.query_each(QStringLiteral("SELECT t.id, t.title, t.artist, a.name, t.path, pt.position"
                                      " FROM playlist_tracks pt JOIN tracks t ON t.id = pt.track_id"
                                      " LEFT JOIN albums a ON a.id = t.album_id"
                                      " WHERE pt.playlist_id = ? ORDER BY pt.position, t.title"),
                       {pid}, [&](const RowView& row) {
                           PlaylistEntry e;
                           e.entry_id = row.int64(0);
                           e.track_id = row.int64(0);
                           e.title = text_or_empty(row, 1);
                           e.artist = text_or_empty(row, 2);
                           e.album = text_or_empty(row, 3);
                           e.path = row.text(4);
                           e.position = row.int64(5);
                           out.push_back(std::move(e));
                       });
        return out;
    }
    db_.query_each(
        QStringLiteral("SELECT pt.id, t.id, COALESCE(t.title, pt.missing_title),"
                       " COALESCE(t.artist, pt.missing_artist), COALESCE(a.name, pt.missing_album),"
                       " COALESCE(t.path, pt.missing_path), pt.position"
                       " FROM playlist_tracks pt LEFT JOIN tracks t ON t.id = pt.track_id"
                       " LEFT JOIN albums a ON a.id = t.album_id"
                       " WHERE pt.playlist_id = ?"
                       " ORDER BY pt.position, COALESCE(t.title, pt.missing_title), pt.id"),
        {pid}, [&](const RowView& row) {
            PlaylistEntry e;
            e.entry_id = row.int64(0);
            e.missing = row.is_null(1);
            e.track_id = e.missing ? 0 : row.int64(1);
            e.title = text_or_empty(row, 2);
            e.artist = text_or_empty(row, 3);
            e.album = text_or_empty(row, 4);
            e.path = text_or_empty(row, 5);
            e.position = row.int64(6);
            out.push_back(std::move(e));
        });
    return out;
}

QString PlaylistOps::normalised_name(const QString& typed) {
    return typed.trimmed();
}

qint64 PlaylistOps::insert_playlist(const QString& name) {
    const QString trimmed = normalised_name(name);
    if (trimmed.isEmpty()) {
        throw PlaylistNameError(PlaylistNameError::Kind::Empty);
    }
    if (has_control_characters(trimmed)) {
        throw PlaylistNameError(PlaylistNameError::Kind::ControlCharacters);
    }
    // The new playlist comes after every existing one, so it gets the name assigned last.
    const QString mirror = mirror_path(std::numeric_limits<qint64>::max(), trimmed);
    if (path_too_long(mirror)) {
        throw PlaylistNameError(
            PlaylistNameError::Kind::TooLong,
            QStringLiteral("The name is too long: its playlist file would need a path of %1 "
                           "characters (at most %2).")
                .arg(code_point_count(mirror))
                .arg(PATH_WARN_LIMIT)
                .toStdString());
    }
    StoreBackup::before_change(db_);
    {
        TransactionGuard tx(db_, WRITE);
        try {
            db_.execute(QStringLiteral("INSERT INTO playlists(name) VALUES(?)"), {trimmed});
        } catch (const SqliteError& e) {
            if (e.code() == SQLITE_CONSTRAINT_UNIQUE) {
                throw PlaylistNameError(PlaylistNameError::Kind::Duplicate);
            }
            throw;
        }
        tx.commit();
    }
    const StoreRows rows =
        db_.execute(QStringLiteral("SELECT id FROM playlists WHERE name = ?"), {trimmed});
    if (rows.empty()) {
        throw std::runtime_error("The new playlist is not in the store.");
    }
    return rows.front()[0].toLongLong();
}

qint64 PlaylistOps::create_playlist(const QString& name) {
    const qint64 pid = insert_playlist(name);
    record(QStringLiteral("New playlist"), pid, QCborMap());
    return pid;
}

qint64 PlaylistOps::import_playlist(const QString& name, const std::vector<NewEntry>& entries) {
    const qint64 pid = insert_playlist(name);
    try {
        put_entries(pid, entries);
    } catch (...) {
        // Nothing half-made stays: the new playlist goes again.
        try {
            db_.execute(QStringLiteral("DELETE FROM playlists WHERE id = ?"), {pid});
        } catch (...) {
        }
        throw;
    }
    record(QStringLiteral("Import playlist"), pid, QCborMap());
    return pid;
}

void PlaylistOps::delete_playlist(qint64 pid) {
    StoreBackup::before_change(db_);
    const std::map<qint64, QString> before = mirror_names(pid, QString());
    const QCborMap old_state = state(pid);
    {
        TransactionGuard tx(db_, WRITE);
        db_.execute(QStringLiteral("DELETE FROM playlists WHERE id = ?"), {pid});
        tx.commit();
    }
    record(QStringLiteral("Delete playlist"), pid, old_state);
    const std::vector<PlaylistInfo> rest = list_playlists();
    const std::map<qint64, QString> after = MirrorNames::assign(rest);

    if (!root_is_reachable(root_dir_)) {
        return;
    }
    // Old files go first, so a playlist moving onto a freed name is never removed again.
    if (const auto old = before.find(pid); old != before.end()) {
        MirrorFile::remove(in_playlists_dir(old->second));
    }
    std::vector<PlaylistInfo> moved;
    for (const PlaylistInfo& p : rest) {
        const auto old = before.find(p.id);
        if (old != before.end() && old->second != after.at(p.id)) {
            MirrorFile::remove(in_playlists_dir(old->second));
            moved.push_back(p);
        }
    }
    // The deletion stands even when a moved file cannot be written; that playlist's next
    // change writes it again.
    for (const PlaylistInfo& p : moved) {
        try {
            export_playlist_m3u8(p.id, p.name);
        } catch (...) {
            report_to_stderr(QStringLiteral("Moving the playlist file of '%1'").arg(p.name),
                             std::current_exception());
        }
    }
}

int PlaylistOps::add_paths_to_playlist(qint64 pid, const QStringList& paths) {
    return add_paths(pid, paths).added;
}

PlaylistOps::AddResult PlaylistOps::add_paths(qint64 pid, const QStringList& paths) {
    StoreBackup::before_change(db_);
    const QCborMap old_state = state(pid);
    // The highest position is read under the lock the inserts need.
    TransactionGuard tx(db_, WRITE);
    qint64 position =
        db_.execute(
               QStringLiteral(
                   "SELECT COALESCE(MAX(position), 0) FROM playlist_tracks WHERE playlist_id = ?"),
               {pid})
            .front()[0]
            .toLongLong();
    AddResult result;
    for (const QString& path : paths) {
        const StoreRows track =
            db_.execute(QStringLiteral("SELECT id FROM tracks WHERE path = ?"), {path});
        if (track.empty()) {
            ++result.not_in_library;
            continue;
        }
        db_.execute(QStringLiteral("INSERT OR IGNORE INTO playlist_tracks(playlist_id, track_id,"
                                   " position) VALUES(?, ?, ?)"),
                    {pid, track.front()[0], position + 1});
        if (sqlite3_changes(db_.conn) > 0) {
            ++position;
            ++result.added;
        } else {
            ++result.already_there;
        }
    }
    tx.commit();
    if (result.added > 0) {
        record(QStringLiteral("Add to playlist"), pid, old_state);
    }
    return result;
}

int PlaylistOps::remove_selected_from_playlist(qint64 pid, const QString& name,
                                               const QList<qint64>& track_ids) {
    QList<qint64> entry_ids;
    for (const PlaylistEntry& e : playlist_entries(pid)) {
        if (!e.missing && track_ids.contains(e.track_id)) {
            entry_ids << e.entry_id;
        }
    }
    remove_entries(pid, name, entry_ids, QStringLiteral("Remove from playlist"));
    return static_cast<int>(track_ids.size());
}

int PlaylistOps::remove_entries(qint64 pid, const QString& name, const QList<qint64>& entry_ids,
                                const QString& label) {
    if (!MissingEntries::supported(db_)) {
        // Entries of an older layout are named by their tracks.
        return remove_track_entries(pid, name, entry_ids, label);
    }
    StoreBackup::before_change(db_);
    const QCborMap old_state = state(pid);
    int removed = 0;
    {
        TransactionGuard tx(db_, WRITE);
        for (const qint64 id : entry_ids) {
            db_.execute(
                QStringLiteral("DELETE FROM playlist_tracks WHERE playlist_id = ? AND id = ?"),
                {pid, id});
            removed += sqlite3_changes(db_.conn);
        }
        PlaylistPositions::renumber(db_, pid);
        tx.commit();
    }
    if (removed > 0) {
        record(label, pid, old_state);
    }
    export_playlist_m3u8(pid, name);
    return removed;
}

int PlaylistOps::remove_track_entries(qint64 pid, const QString& name,
                                      const QList<qint64>& track_ids, const QString& label) {
    StoreBackup::before_change(db_);
    const QCborMap old_state = state(pid);
    {
        TransactionGuard tx(db_, WRITE);
        for (const qint64 id : track_ids) {
            db_.execute(QStringLiteral(
                            "DELETE FROM playlist_tracks WHERE playlist_id = ? AND track_id = ?"),
                        {pid, id});
        }
        PlaylistPositions::renumber(db_, pid);
        tx.commit();
    }
    record(label, pid, old_state);
    export_playlist_m3u8(pid, name);
    return static_cast<int>(track_ids.size());
}

QList<qint64> PlaylistOps::missing_entry_ids(qint64 pid) {
    QList<qint64> ids;
    for (const PlaylistEntry& e : playlist_entries(pid)) {
        // Also the entries whose file went since the last reconcile: they show as missing too.
        if (e.missing || !file_status(paths_.to_abs(e.path)).exists) {
            ids << e.entry_id;
        }
    }
    return ids;
}

QString PlaylistOps::missing_removed_text(int removed, const QString& name) {
    if (removed == 0) {
        return QStringLiteral("No missing entries in '%1'").arg(name);
    }
    return QStringLiteral("Removed %1 missing entr%2 from '%3'")
        .arg(removed)
        .arg(removed == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
        .arg(name);
}

int PlaylistOps::remove_missing_entries(qint64 pid, const QString& name) {
    const QList<qint64> ids = missing_entry_ids(pid);
    if (ids.isEmpty()) {
        return 0;
    }
    return remove_entries(pid, name, ids, QStringLiteral("Remove missing entries"));
}

QList<qint64> PlaylistOps::track_ids_at_positions(qint64 pid, const QList<qint64>& positions) {
    QList<qint64> ids;
    for (const qint64 position : positions) {
        db_.query_each(QStringLiteral("SELECT track_id FROM playlist_tracks"
                                      " WHERE playlist_id = ? AND position = ?"
                                      " AND track_id IS NOT NULL"),
                       {pid, position}, [&](const RowView& row) {
                           if (!ids.contains(row.int64(0))) {
                               ids << row.int64(0);
                           }
                       });
    }
    return ids;
}

QList<qint64> PlaylistOps::entry_ids_at_positions(qint64 pid, const QList<qint64>& positions) {
    QList<qint64> ids;
    for (const PlaylistEntry& e : playlist_entries(pid)) {
        if (positions.contains(e.position) && !ids.contains(e.entry_id)) {
            ids << e.entry_id;
        }
    }
    return ids;
}

void PlaylistOps::put_entries(qint64 pid, const std::vector<NewEntry>& entries) {
    TransactionGuard tx(db_, WRITE);
    db_.execute(QStringLiteral("DELETE FROM playlist_tracks WHERE playlist_id = ?"), {pid});
    qint64 position = 0;
    for (const NewEntry& e : entries) {
        if (e.track_id > 0) {
            db_.execute(QStringLiteral("INSERT OR IGNORE INTO playlist_tracks(playlist_id,"
                                       " track_id, position) VALUES(?, ?, ?)"),
                        {pid, e.track_id, position + 1});
        } else {
            db_.execute(QStringLiteral("INSERT INTO playlist_tracks(playlist_id, track_id,"
                                       " position, missing_path, missing_title, missing_artist)"
                                       " VALUES(?, NULL, ?, ?, ?, ?)"),
                        {pid, position + 1, e.path, e.title, e.artist});
        }
        position += sqlite3_changes(db_.conn);
    }
    tx.commit();
}

void PlaylistOps::resequence_playlist_positions(qint64 pid) {
    PlaylistPositions::renumber(db_, pid);
}

void PlaylistOps::export_playlist_m3u8(qint64 pid, const QString& name) {
    // While the root is away the store alone changes: making its Playlists folder would make
    // the root itself, in place of the drive. The files are written again when it is back.
    if (!root_is_reachable(root_dir_)) {
        return;
    }
    try {
        ensure_dir(playlists_dir(root_dir_));
    } catch (const std::exception& e) {
        throw MirrorWriteError(e.what());
    }
    MirrorFile::write(mirror_path(pid, name), mirror_lines(pid));
}

QStringList PlaylistOps::mirror_lines(qint64 pid) {
    // A missing entry stays in the file under the path its file had.
    QStringList lines;
    db_.query_each(MissingEntries::supported(db_)
                       ? QStringLiteral("SELECT COALESCE(t.path, pt.missing_path)"
                                        " FROM playlist_tracks pt"
                                        " LEFT JOIN tracks t ON t.id = pt.track_id"
                                        " WHERE pt.playlist_id = ? ORDER BY pt.position, pt.id")
                       : QStringLiteral("SELECT t.path FROM playlist_tracks pt"
                                        " JOIN tracks t ON t.id = pt.track_id"
                                        " WHERE pt.playlist_id = ? ORDER BY pt.position"),
                   {pid}, [&](const RowView& row) {
                       if (!row.is_null(0)) {
                           lines << paths_.to_abs(row.text(0));
                       }
                   });
    return lines;
}

QString PlaylistOps::mirror_path(qint64 pid, const QString& name) {
    return in_playlists_dir(mirror_names(pid, name).at(pid));
}

std::map<qint64, QString> PlaylistOps::mirror_names(qint64 pid, const QString& name) {
    std::vector<PlaylistInfo> all = list_playlists();
    bool found = false;
    for (PlaylistInfo& p : all) {
        if (p.id == pid) {
            found = true;
            if (!name.isNull()) {
                p.name = name;
            }
        }
    }
    if (!found && !name.isNull()) {
        all.push_back({pid, name});
    }
    return MirrorNames::assign(std::move(all));
}

QString PlaylistOps::in_playlists_dir(const QString& file_name) const {
    // Sanitized names hold no separator; refuse anything that would leave the folder anyway.
    if (file_name.contains(QLatin1Char('/')) || file_name.contains(QLatin1Char('\\'))) {
        throw std::logic_error("A playlist file name must stay inside the Playlists folder.");
    }
    return join_path(playlists_dir(root_dir_), file_name);
}

QCborMap PlaylistOps::state(qint64 pid) {
    const StoreRows rows =
        db_.execute(QStringLiteral("SELECT name FROM playlists WHERE id = ?"), {pid});
    if (rows.empty()) {
        return QCborMap();
    }
    QCborArray entries;
    if (MissingEntries::supported(db_)) {
        // A missing entry is told by what is kept of it: null, position, path, title, artist,
        // album.
        db_.query_each(QStringLiteral("SELECT track_id, position, missing_path, missing_title,"
                                      " missing_artist, missing_album FROM playlist_tracks"
                                      " WHERE playlist_id = ? ORDER BY position, track_id, id"),
                       {pid}, [&](const RowView& row) {
                           if (row.is_null(0)) {
                               entries.append(
                                   QCborArray{QCborValue(QCborValue::Null), row.int64(1),
                                              text_or_empty(row, 2), text_or_empty(row, 3),
                                              text_or_empty(row, 4), text_or_empty(row, 5)});
                           } else {
                               entries.append(QCborArray{row.int64(0), row.int64(1)});
                           }
                       });
    } else {
        db_.query_each(QStringLiteral("SELECT track_id, position FROM playlist_tracks"
                                      " WHERE playlist_id = ? ORDER BY position, track_id"),
                       {pid}, [&](const RowView& row) {
                           entries.append(QCborArray{row.int64(0), row.int64(1)});
                       });
    }
    return QCborMap{{QStringLiteral("id"), pid},
                    {QStringLiteral("name"), rows.front()[0].toString()},
                    {QStringLiteral("entries"), entries}};
}

void PlaylistOps::restore_state(qint64 pid, const QCborMap& to) {
    if (to.isEmpty()) {
        db_.execute(QStringLiteral("DELETE FROM playlists WHERE id = ?"), {pid});
        return;
    }
    const QString name = to.value(QStringLiteral("name")).toString();
    if (db_.execute(QStringLiteral("SELECT 1 FROM playlists WHERE id = ?"), {pid}).empty()) {
        db_.execute(QStringLiteral("INSERT INTO playlists(id, name) VALUES(?, ?)"), {pid, name});
    } else {
        db_.execute(QStringLiteral("UPDATE playlists SET name = ? WHERE id = ?"), {name, pid});
    }
    db_.execute(QStringLiteral("DELETE FROM playlist_tracks WHERE playlist_id = ?"), {pid});
    for (const QCborValue& e : to.value(QStringLiteral("entries")).toArray()) {
        const QCborArray pair = e.toArray();
        if (pair.at(0).isNull()) {
            db_.execute(
                QStringLiteral("INSERT INTO playlist_tracks(playlist_id, track_id, position,"
                               " missing_path, missing_title, missing_artist,"
                               " missing_album) VALUES(?, NULL, ?, ?, ?, ?, ?)"),
                {pid, pair.at(1).toInteger(), pair.at(2).toString(), pair.at(3).toString(),
                 pair.at(4).toString(), pair.at(5).toString()});
            continue;
        }
        db_.execute(QStringLiteral("INSERT INTO playlist_tracks(playlist_id, track_id, position)"
                                   " SELECT ?, id, ? FROM tracks WHERE id = ?"),
                    {pid, pair.at(1).toInteger(), pair.at(0).toInteger()});
    }
}

std::map<qint64, QString> PlaylistOps::all_mirror_names() {
    return MirrorNames::assign(list_playlists());
}

void PlaylistOps::sync_mirrors(const std::map<qint64, QString>& before) noexcept {
    try {
        if (!root_is_reachable(root_dir_)) {
            return;
        }
        const std::vector<PlaylistInfo> now = list_playlists();
        const std::map<qint64, QString> after = MirrorNames::assign(now);
        for (const auto& [pid, file] : before) {
            const auto it = after.find(pid);
            if (it == after.end() || it->second != file) {
                MirrorFile::remove(in_playlists_dir(file));
            }
        }
        for (const PlaylistInfo& p : now) {
            try {
                export_playlist_m3u8(p.id, p.name);
            } catch (...) {
                report_to_stderr(QStringLiteral("Writing the playlist file of '%1'").arg(p.name),
                                 std::current_exception());
            }
        }
    } catch (...) {
        report_to_stderr(QStringLiteral("Writing the playlist files"), std::current_exception());
    }
}

void PlaylistOps::record(const QString& label, qint64 pid, const QCborMap& before) noexcept {
    if (!record_history) {
        return;
    }
    try {
        UndoHistory history = UndoHistory::of(db_);
        const qint64 step = history.begin_step(label);
        history.add_item(step, QCborMap{{QStringLiteral("kind"), QStringLiteral("playlist")},
                                        {QStringLiteral("id"), pid},
                                        {QStringLiteral("before"), before},
                                        {QStringLiteral("after"), state(pid)}});
    } catch (...) {
        report_to_stderr(QStringLiteral("Recording '%1' for undo").arg(label),
                         std::current_exception());
        // Done but not recorded: no undo may reach past it to an older change.
        UndoHistory::note_unrecorded(QFileInfo(db_.db_path).absolutePath(), label);
    }
}
