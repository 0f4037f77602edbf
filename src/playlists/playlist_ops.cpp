/*
 * Changes playlists in the store and keeps undo history and mirror files in step. An edit of an
 * existing playlist backs up the store, captures the old state, works inside a write transaction,
 * commits, and only then records the step, because record() reads the new state from the store
 * itself. Deleting and removing entries also update the mirror files afterwards; creating,
 * importing and adding do not write them. File names depend on the whole set of playlists, so one
 * change can rename another playlist's file.
 */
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
#include "store/playlist_table.h"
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

} // namespace

PlaylistOps::PlaylistOps(LibraryDB& db, StoredPaths paths, QString root_dir)
    : db_(db), paths_(std::move(paths)), root_dir_(std::move(root_dir)) {}

std::vector<PlaylistInfo> PlaylistOps::list_playlists() {
    std::vector<PlaylistInfo> out;
    for (const PlaylistTable::Playlist& p : PlaylistTable::all(db_)) {
        out.push_back({p.id, p.name});
    }
    return out;
}

std::vector<PlaylistEntry> PlaylistOps::playlist_entries(qint64 pid) {
    std::vector<PlaylistEntry> out;
    // Older store layouts cannot hold missing entries, so the queries are told whether to ask for
    // them.
    const bool with_missing = MissingEntries::supported(db_);
    for (PlaylistTable::Entry& stored : PlaylistTable::entries(db_, pid, with_missing)) {
        PlaylistEntry e;
        e.entry_id = stored.entry_id;
        e.track_id = stored.track_id;
        // Track id 0 marks an entry that no longer has a track in the store.
        e.missing = stored.track_id == 0;
        e.title = std::move(stored.title);
        e.artist = std::move(stored.artist);
        e.album = std::move(stored.album);
        e.path = std::move(stored.path);
        e.position = stored.position;
        out.push_back(std::move(e));
    }
    return out;
}

QString PlaylistOps::normalised_name(const QString& typed) {
    return typed.trimmed();
}

// The name checks come first, so a refused name causes neither a backup nor a transaction. Commits
// on its own; callers that add entries do so in a second transaction.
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
    // The measured path includes the folder, the extension and any suffix such as " (2)" that a
    // clash with an existing playlist would add.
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
    TransactionGuard tx(db_, WRITE);
    qint64 pid = 0;
    try {
        pid = PlaylistTable::insert(db_, trimmed);
    } catch (const SqliteError& e) {
        // Duplicates are left to the table's unique constraint instead of being looked up
        // beforehand, so no other connection can take the name between a check and the insert.
        // Other database errors pass through unchanged.
        if (e.code() == SQLITE_CONSTRAINT_UNIQUE) {
            throw PlaylistNameError(PlaylistNameError::Kind::Duplicate);
        }
        throw;
    }
    tx.commit();
    return pid;
}

qint64 PlaylistOps::create_playlist(const QString& name) {
    const qint64 pid = insert_playlist(name);
    // An empty map as the old state means the playlist did not exist, so restoring that state
    // removes it.
    record(QStringLiteral("New playlist"), pid, QCborMap());
    return pid;
}

// The playlist row and its entries are committed in two transactions, so a failure in the second
// has to be undone by hand. History is recorded once, after both, which makes the import a single
// undo step.
qint64 PlaylistOps::import_playlist(const QString& name, const std::vector<NewEntry>& entries) {
    const qint64 pid = insert_playlist(name);
    try {
        put_entries(pid, entries);
    } catch (...) {
        // Nothing half-made stays: the new playlist goes again.
        try {
            PlaylistTable::remove(db_, pid);
        } catch (...) {
        }
        throw;
    }
    record(QStringLiteral("Import playlist"), pid, QCborMap());
    return pid;
}

void PlaylistOps::delete_playlist(qint64 pid) {
    StoreBackup::before_change(db_);
    // Taken before the removal, because the deleted playlist's file name cannot be worked out once
    // it has left the list. The null name means that the stored names are used as they are.
    const std::map<qint64, QString> before = mirror_names(pid, QString());
    const QCborMap old_state = state(pid);
    {
        TransactionGuard tx(db_, WRITE);
        PlaylistTable::remove(db_, pid);
        tx.commit();
    }
    // Recorded before the files are touched, so the deletion can be undone even when the root is
    // away and the function returns early.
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
        // Deleting "Mix" (id 1) while "mix" (id 2) exists frees the plain name: playlist 2 moves
        // from "mix (2).m3u8" to "mix.m3u8", so its old file goes here and the new one is written
        // below.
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
    qint64 position = PlaylistTable::last_position(db_, pid);
    AddResult result;
    for (const QString& path : paths) {
        const std::optional<qint64> track = db_.track_id_at(path);
        if (!track) {
            ++result.not_in_library;
            continue;
        }
        // The position moves on only when a track was really inserted, so skipped ones leave no
        // gap. With a last position of 5 and three paths of which the second is already there, the
        // new entries get 6 and 7.
        if (PlaylistTable::add_track(db_, pid, *track, position + 1)) {
            ++position;
            ++result.added;
        } else {
            ++result.already_there;
        }
    }
    tx.commit();
    // If nothing was added the playlist is unchanged, and an undo step would do nothing.
    if (result.added > 0) {
        record(QStringLiteral("Add to playlist"), pid, old_state);
    }
    return result;
}

// Turns track ids into entry ids and leaves the removal to remove_entries(). Each entry of a
// selected track is taken, while missing entries are passed over because they have no track to
// match. The result is the number of tracks passed in, not the number of entries removed.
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

// Removes entries by entry id, which also reaches missing entries that have no track id. The
// result counts the entries that were really there.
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
            removed += PlaylistTable::remove_entry(db_, pid, id) ? 1 : 0;
        }
        // Renumbering shares the transaction with the removals, so one is never committed without
        // the other.
        PlaylistPositions::renumber(db_, pid);
        tx.commit();
    }
    if (removed > 0) {
        record(label, pid, old_state);
    }
    // Runs after the commit and the history record, so a MirrorWriteError from here means that
    // only the file is out of date; the removal stands and can be undone. The file is written even
    // when no entry was removed.
    export_playlist_m3u8(pid, name);
    return removed;
}

// The counterpart of remove_entries() for stores without missing entries, where the ids passed in
// are track ids. The result is the number of ids given.
int PlaylistOps::remove_track_entries(qint64 pid, const QString& name,
                                      const QList<qint64>& track_ids, const QString& label) {
    StoreBackup::before_change(db_);
    const QCborMap old_state = state(pid);
    {
        TransactionGuard tx(db_, WRITE);
        for (const qint64 id : track_ids) {
            PlaylistTable::remove_track_entries(db_, pid, id);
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
    // The name is filled in last on purpose: each arg() replaces the lowest marker left in the
    // whole text, so a name containing "%2" would be damaged by a later call. The middle argument
    // gives "1 missing entry" but "3 missing entries".
    return QStringLiteral("Removed %1 missing entr%2 from '%3'")
        .arg(removed)
        .arg(removed == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
        .arg(name);
}

int PlaylistOps::remove_missing_entries(qint64 pid, const QString& name) {
    const QList<qint64> ids = missing_entry_ids(pid);
    // With nothing to remove, there is no backup, no undo step and no file write.
    if (ids.isEmpty()) {
        return 0;
    }
    return remove_entries(pid, name, ids, QStringLiteral("Remove missing entries"));
}

// The result follows the order of the given positions. One position may yield several tracks, and
// a track met twice is listed once.
QList<qint64> PlaylistOps::track_ids_at_positions(qint64 pid, const QList<qint64>& positions) {
    QList<qint64> ids;
    for (const qint64 position : positions) {
        for (const qint64 id : PlaylistTable::tracks_at(db_, pid, position)) {
            if (!ids.contains(id)) {
                ids << id;
            }
        }
    }
    return ids;
}

// Walks through the entries instead of the positions, so the result is in the order
// playlist_entries() gives, whatever order the positions came in.
QList<qint64> PlaylistOps::entry_ids_at_positions(qint64 pid, const QList<qint64>& positions) {
    QList<qint64> ids;
    for (const PlaylistEntry& e : playlist_entries(pid)) {
        if (positions.contains(e.position) && !ids.contains(e.entry_id)) {
            ids << e.entry_id;
        }
    }
    return ids;
}

// Replaces the whole content of a playlist. Clearing and filling share one transaction that is
// committed only after the last entry, so a failure part-way does not commit a half-filled
// playlist.
void PlaylistOps::put_entries(qint64 pid, const std::vector<NewEntry>& entries) {
    TransactionGuard tx(db_, WRITE);
    PlaylistTable::clear(db_, pid);
    qint64 position = 0;
    for (const NewEntry& e : entries) {
        // A positive track id makes a normal entry; anything else is kept as a missing entry with
        // the path, title and artist it came with.
        const bool added =
            e.track_id > 0
                ? PlaylistTable::add_track(db_, pid, e.track_id, position + 1)
                : PlaylistTable::add_missing(db_, pid, position + 1, e.path, e.title, e.artist);
        // Positions start at 1 and count only accepted entries: if the second of three is refused,
        // the other two get 1 and 2.
        position += added ? 1 : 0;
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
        // A folder that cannot be made is reported as the same error type as a failed write, so
        // callers have one type to handle for mirror files.
        throw MirrorWriteError(e.what());
    }
    MirrorFile::write(mirror_path(pid, name), mirror_lines(pid));
}

QStringList PlaylistOps::mirror_lines(qint64 pid) {
    // A missing entry stays in the file under the path its file had.
    QStringList lines;
    for (const QString& stored :
         PlaylistTable::entry_paths(db_, pid, MissingEntries::supported(db_))) {
        lines << paths_.to_abs(stored);
    }
    return lines;
}

// With a non-null name the id is always found, as mirror_names() adds it when the store does not
// have it. With a null name an unknown id makes at() throw std::out_of_range.
QString PlaylistOps::mirror_path(qint64 pid, const QString& name) {
    return in_playlists_dir(mirror_names(pid, name).at(pid));
}

// Works out the file names as they would be if playlist pid were called name; the store is not
// changed. A null name keeps the stored names, which is not the same as an empty one: an empty
// name that is not null replaces the stored name. An id the store does not have is added to the
// list, which is how a name is tried out before its playlist exists.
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

// Describes a playlist for the undo history; an empty map means it does not exist. A playlist 4
// with track 12 first and a missing entry second gives id 4, its name, and the entries [12, 1] and
// [null, 2, path, title, artist, album]. restore_state() reads the items by these keys and
// indexes, so the two must change together.
QCborMap PlaylistOps::state(qint64 pid) {
    const std::optional<QString> name = PlaylistTable::name_of(db_, pid);
    if (!name) {
        return QCborMap();
    }
    QCborArray entries;
    // A missing entry is told by what is kept of it: null, position, path, title, artist,
    // album.
    for (const PlaylistTable::EntryState& e :
         PlaylistTable::entry_states(db_, pid, MissingEntries::supported(db_))) {
        if (e.track_id) {
            entries.append(QCborArray{*e.track_id, e.position});
        } else {
            entries.append(QCborArray{QCborValue(QCborValue::Null), e.position, e.missing_path,
                                      e.missing_title, e.missing_artist, e.missing_album});
        }
    }
    return QCborMap{{QStringLiteral("id"), pid},
                    {QStringLiteral("name"), *name},
                    {QStringLiteral("entries"), entries}};
}

// The reverse of state(). It opens no transaction and writes no mirror file itself.
void PlaylistOps::restore_state(qint64 pid, const QCborMap& to) {
    // Reached when undoing a creation or redoing a deletion, as both lead to a state without the
    // playlist.
    if (to.isEmpty()) {
        PlaylistTable::remove(db_, pid);
        return;
    }
    PlaylistTable::put(db_, pid, to.value(QStringLiteral("name")).toString());
    // The present entries are dropped first, so the result is the recorded list and not a mixture
    // of both.
    PlaylistTable::clear(db_, pid);
    for (const QCborValue& e : to.value(QStringLiteral("entries")).toArray()) {
        const QCborArray pair = e.toArray();
        if (pair.at(0).isNull()) {
            PlaylistTable::add_missing(db_, pid, pair.at(1).toInteger(), pair.at(2).toString(),
                                       pair.at(3).toString(), pair.at(4).toString(),
                                       pair.at(5).toString());
            continue;
        }
        // The recorded position is used as it stands instead of being counted afresh.
        PlaylistTable::add_track_if_stored(db_, pid, pair.at(0).toInteger(),
                                           pair.at(1).toInteger());
    }
}

// Meant to be taken before a change; sync_mirrors() needs it afterwards to tell which files have
// lost their playlist or been renamed.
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
        // All outdated files are removed before any is written. If "Mix.m3u8" loses its playlist
        // and "mix (2).m3u8" moves to "mix.m3u8", removing afterwards would delete the new file on
        // a disk that ignores letter case.
        for (const auto& [pid, file] : before) {
            const auto it = after.find(pid);
            if (it == after.end() || it->second != file) {
                MirrorFile::remove(in_playlists_dir(file));
            }
        }
        // Every playlist is written, not only the renamed ones, because the change may have
        // altered entries while the file name stayed the same.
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

// Must be called after the commit, since the new state is read from the store here; for a deleted
// playlist that gives an empty map. It does not throw, because the change has already been made
// and a history failure must not look like a failed change.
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
