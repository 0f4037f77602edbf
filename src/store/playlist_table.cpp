/*
 * Reads and writes the playlists table and the entries in playlist_tracks, one small SQL operation
 * per method. The methods hold no state and open no transaction themselves, so a caller that needs
 * several of them to succeed or fail together has to put a transaction around them. Reading
 * methods that take with_missing choose between two layouts: without it they use only track ids,
 * with it they also use the entry's own id and the missing columns, which an older store lacks.
 * Nothing here closes the gap that a removed entry leaves in the positions.
 */
#include "store/playlist_table.h"

#include "store/library_db.h"
#include "store/store_sql.h"

#include <QSet>
#include <map>

namespace {

QString text_or_empty(const RowView& row, int i) {
    return row.is_null(i) ? QString() : row.text(i);
}

// The map iterates in ascending key order, so the playlists come out by id and each id appears
// once.
std::vector<PlaylistTable::Playlist> in_id_order(const std::map<qint64, QString>& found) {
    std::vector<PlaylistTable::Playlist> out;
    for (const auto& [id, name] : found) {
        out.push_back({id, name});
    }
    return out;
}

} // namespace

std::vector<PlaylistTable::Playlist> PlaylistTable::all(LibraryDB& db) {
    std::vector<Playlist> out;
    // The default (binary) collation compares UTF-8 bytes, which is code-point order.
    store_sql(db).query_each(QStringLiteral("SELECT id, name FROM playlists ORDER BY name"), {},
                             [&](const RowView& row) {
                                 out.push_back({row.int64(0), row.text(1)});
                             });
    return out;
}

// The id is read back by name, so the name must single out one playlist for the result to be the
// new row. Throws when no row is found under it.
qint64 PlaylistTable::insert(LibraryDB& db, const QString& name) {
    StoreSql sql(db);
    sql.execute(QStringLiteral("INSERT INTO playlists(name) VALUES(?)"), {name});
    const StoreRows rows =
        sql.execute(QStringLiteral("SELECT id FROM playlists WHERE name = ?"), {name});
    if (rows.empty()) {
        throw std::runtime_error("The new playlist is not in the store.");
    }
    return rows.front()[0].toLongLong();
}

void PlaylistTable::remove(LibraryDB& db, qint64 playlist_id) {
    store_sql(db).execute(QStringLiteral("DELETE FROM playlists WHERE id = ?"), {playlist_id});
}

// A playlist that does not exist gives nullopt, which keeps it apart from one whose name is empty.
std::optional<QString> PlaylistTable::name_of(LibraryDB& db, qint64 playlist_id) {
    const StoreRows rows = store_sql(db).execute(
        QStringLiteral("SELECT name FROM playlists WHERE id = ?"), {playlist_id});
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.front()[0].toString();
}

// Stores a playlist under an id the caller chooses. An existing row is updated in place rather
// than deleted and inserted again, so entries that refer to its id keep their playlist.
void PlaylistTable::put(LibraryDB& db, qint64 playlist_id, const QString& name) {
    StoreSql sql(db);
    if (sql.execute(QStringLiteral("SELECT 1 FROM playlists WHERE id = ?"), {playlist_id})
            .empty()) {
        sql.execute(QStringLiteral("INSERT INTO playlists(id, name) VALUES(?, ?)"),
                    {playlist_id, name});
    } else {
        sql.execute(QStringLiteral("UPDATE playlists SET name = ? WHERE id = ?"),
                    {name, playlist_id});
    }
}

// Both branches return the same Entry fields in position order, with the title settling ties. With
// with_missing set, the joins to tracks are LEFT JOINs, so an entry without a track row still
// appears, and COALESCE prefers the live track's values over the remembered ones.
std::vector<PlaylistTable::Entry> PlaylistTable::entries(LibraryDB& db, qint64 playlist_id,
                                                         bool with_missing) {
    std::vector<Entry> out;
    if (!with_missing) {
        // An older store read as it is: every entry has its track.
        store_sql(db).query_each(
            QStringLiteral("SELECT t.id, t.title, t.artist, a.name, t.path, pt.position"
                           " FROM playlist_tracks pt JOIN tracks t ON t.id = pt.track_id"
                           " LEFT JOIN albums a ON a.id = t.album_id"
                           " WHERE pt.playlist_id = ? ORDER BY pt.position, t.title"),
            {playlist_id}, [&](const RowView& row) {
                Entry e;
                // Entries have no id of their own in this layout, so the track's id stands in for
                // it. Such an entry_id must not be handed to remove_entry, which compares it with
                // the id column.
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
    store_sql(db).query_each(
        QStringLiteral("SELECT pt.id, t.id, COALESCE(t.title, pt.missing_title),"
                       " COALESCE(t.artist, pt.missing_artist), COALESCE(a.name, pt.missing_album),"
                       " COALESCE(t.path, pt.missing_path), pt.position"
                       " FROM playlist_tracks pt LEFT JOIN tracks t ON t.id = pt.track_id"
                       " LEFT JOIN albums a ON a.id = t.album_id"
                       " WHERE pt.playlist_id = ?"
                       " ORDER BY pt.position, COALESCE(t.title, pt.missing_title), pt.id"),
        {playlist_id}, [&](const RowView& row) {
            Entry e;
            e.entry_id = row.int64(0);
            // A track_id of 0 marks an entry whose track row has gone; its entry_id still
            // identifies it.
            e.track_id = row.is_null(1) ? 0 : row.int64(1);
            e.title = text_or_empty(row, 2);
            e.artist = text_or_empty(row, 3);
            e.album = text_or_empty(row, 4);
            e.path = text_or_empty(row, 5);
            e.position = row.int64(6);
            out.push_back(std::move(e));
        });
    return out;
}

// Gives the paths in playlist order, a missing entry contributing the path it remembers. Entries
// with neither path are left out, so the list can be shorter than the playlist and an index in it
// is not a position.
QStringList PlaylistTable::entry_paths(LibraryDB& db, qint64 playlist_id, bool with_missing) {
    QStringList paths;
    store_sql(db).query_each(
        with_missing ? QStringLiteral("SELECT COALESCE(t.path, pt.missing_path)"
                                      " FROM playlist_tracks pt"
                                      " LEFT JOIN tracks t ON t.id = pt.track_id"
                                      " WHERE pt.playlist_id = ? ORDER BY pt.position, pt.id")
                     : QStringLiteral("SELECT t.path FROM playlist_tracks pt"
                                      " JOIN tracks t ON t.id = pt.track_id"
                                      " WHERE pt.playlist_id = ? ORDER BY pt.position"),
        {playlist_id}, [&](const RowView& row) {
            if (!row.is_null(0)) {
                paths << row.text(0);
            }
        });
    return paths;
}

// Reads the stored columns as they are, without joining tracks, so the missing fields show what
// the entry itself holds and not the live track's values.
std::vector<PlaylistTable::EntryState>
PlaylistTable::entry_states(LibraryDB& db, qint64 playlist_id, bool with_missing) {
    std::vector<EntryState> out;
    if (!with_missing) {
        store_sql(db).query_each(
            QStringLiteral("SELECT track_id, position FROM playlist_tracks"
                           " WHERE playlist_id = ? ORDER BY position, track_id"),
            {playlist_id}, [&](const RowView& row) {
                EntryState e;
                e.track_id = row.int64(0);
                e.position = row.int64(1);
                out.push_back(std::move(e));
            });
        return out;
    }
    // SQLite sorts NULL first, so at a shared position missing entries come before those with a
    // track; the id then gives entries that are still equal a fixed order.
    store_sql(db).query_each(
        QStringLiteral("SELECT track_id, position, missing_path, missing_title,"
                       " missing_artist, missing_album FROM playlist_tracks"
                       " WHERE playlist_id = ? ORDER BY position, track_id, id"),
        {playlist_id}, [&](const RowView& row) {
            EntryState e;
            // A missing entry keeps the default track_id of EntryState.
            if (!row.is_null(0)) {
                e.track_id = row.int64(0);
            }
            e.position = row.int64(1);
            e.missing_path = text_or_empty(row, 2);
            e.missing_title = text_or_empty(row, 3);
            e.missing_artist = text_or_empty(row, 4);
            e.missing_album = text_or_empty(row, 5);
            out.push_back(std::move(e));
        });
    return out;
}

// An aggregate without GROUP BY returns one row even when nothing matches, so front() is valid for
// an empty playlist. COALESCE turns its NULL into 0, and last position plus one is then 1 for the
// first entry.
qint64 PlaylistTable::last_position(LibraryDB& db, qint64 playlist_id) {
    return store_sql(db)
        .execute(
            QStringLiteral(
                "SELECT COALESCE(MAX(position), 0) FROM playlist_tracks WHERE playlist_id = ?"),
            {playlist_id})
        .front()[0]
        .toLongLong();
}

// Returns false when the insert was ignored because it would break a constraint of the table, such
// as a uniqueness rule; the entry already there keeps its position.
bool PlaylistTable::add_track(LibraryDB& db, qint64 playlist_id, qint64 track_id, qint64 position) {
    StoreSql sql(db);
    sql.execute(QStringLiteral("INSERT OR IGNORE INTO playlist_tracks(playlist_id, track_id,"
                               " position) VALUES(?, ?, ?)"),
                {playlist_id, track_id, position});
    return sql.changes() > 0;
}

// The row is built by selecting from tracks, so an id with no track inserts nothing and raises no
// error. Unlike add_track there is no OR IGNORE: a clash with an existing entry is a failure here.
// The values bind in the order playlist, position, track.
void PlaylistTable::add_track_if_stored(LibraryDB& db, qint64 playlist_id, qint64 track_id,
                                        qint64 position) {
    store_sql(db).execute(QStringLiteral("INSERT INTO playlist_tracks(playlist_id, track_id,"
                                         " position) SELECT ?, id, ? FROM tracks WHERE id = ?"),
                          {playlist_id, position, track_id});
}

// Adds an entry that has no track from the start: track_id is NULL and the path and names are what
// it will be shown with. Because the path goes into missing_path, MissingEntries::relink_by_path
// can link the entry once a track is stored there.
bool PlaylistTable::add_missing(LibraryDB& db, qint64 playlist_id, qint64 position,
                                const QString& path, const QString& title, const QString& artist,
                                const std::optional<QString>& album) {
    StoreSql sql(db);
    // Without an album the column is left out of the INSERT and takes the table's default, so an
    // unknown album is not stored as a given name.
    if (album) {
        sql.execute(QStringLiteral("INSERT INTO playlist_tracks(playlist_id, track_id, position,"
                                   " missing_path, missing_title, missing_artist,"
                                   " missing_album) VALUES(?, NULL, ?, ?, ?, ?, ?)"),
                    {playlist_id, position, path, title, artist, *album});
    } else {
        sql.execute(QStringLiteral("INSERT INTO playlist_tracks(playlist_id, track_id,"
                                   " position, missing_path, missing_title, missing_artist)"
                                   " VALUES(?, NULL, ?, ?, ?, ?)"),
                    {playlist_id, position, path, title, artist});
    }
    return sql.changes() > 0;
}

// Works for missing entries as well, since it goes by the entry's own id, and so needs the layout
// that has one. The playlist is part of the condition: an entry_id from another playlist deletes
// nothing and gives false.
bool PlaylistTable::remove_entry(LibraryDB& db, qint64 playlist_id, qint64 entry_id) {
    StoreSql sql(db);
    sql.execute(QStringLiteral("DELETE FROM playlist_tracks WHERE playlist_id = ? AND id = ?"),
                {playlist_id, entry_id});
    return sql.changes() > 0;
}

// Missing entries are untouched, because their NULL track_id never equals a bound value.
void PlaylistTable::remove_track_entries(LibraryDB& db, qint64 playlist_id, qint64 track_id) {
    store_sql(db).execute(
        QStringLiteral("DELETE FROM playlist_tracks WHERE playlist_id = ? AND track_id = ?"),
        {playlist_id, track_id});
}

void PlaylistTable::clear(LibraryDB& db, qint64 playlist_id) {
    store_sql(db).execute(QStringLiteral("DELETE FROM playlist_tracks WHERE playlist_id = ?"),
                          {playlist_id});
}

// Returns a list because positions are not assumed to be unique: before a renumber, two entries
// can share one. Missing entries there are skipped, so an empty result does not prove the position
// is free.
QList<qint64> PlaylistTable::tracks_at(LibraryDB& db, qint64 playlist_id, qint64 position) {
    QList<qint64> ids;
    store_sql(db).query_each(QStringLiteral("SELECT track_id FROM playlist_tracks"
                                            " WHERE playlist_id = ? AND position = ?"
                                            " AND track_id IS NOT NULL"),
                             {playlist_id, position},
                             [&](const RowView& row) { ids << row.int64(0); });
    return ids;
}

// Removes the track's entries from whichever playlists hold it. The track row must still be there,
// as the path is resolved through it; for an unknown path the subquery is NULL and nothing is
// deleted.
void PlaylistTable::remove_entries_of(LibraryDB& db, const QString& stored_path) {
    store_sql(db).execute(QStringLiteral("DELETE FROM playlist_tracks WHERE track_id ="
                                         " (SELECT id FROM tracks WHERE path = ?)"),
                          {stored_path});
}

// Runs one query per path, which suits a short list. DISTINCT drops repeats within one path and
// the map drops them across paths: if one path is in playlists 4 and 2 and another in 4, the
// result is 2, 4. Missing entries do not count, since the inner join needs a track row.
std::vector<PlaylistTable::Playlist> PlaylistTable::holding(LibraryDB& db,
                                                            const QStringList& stored_paths) {
    std::map<qint64, QString> found;
    for (const QString& path : stored_paths) {
        store_sql(db).query_each(
            QStringLiteral("SELECT DISTINCT p.id, p.name FROM playlists p"
                           " JOIN playlist_tracks pt ON pt.playlist_id = p.id"
                           " JOIN tracks t ON t.id = pt.track_id"
                           " WHERE t.path = ?"),
            {path}, [&](const RowView& row) { found.emplace(row.int64(0), row.text(1)); });
    }
    return in_id_order(found);
}

// Gives the same result as holding with a single pass over the entries that have tracks, testing
// each path against a set. The number of queries stays at one however many paths are given, but
// the pass covers the whole table even for one path.
std::vector<PlaylistTable::Playlist> PlaylistTable::holding_any(LibraryDB& db,
                                                                const QStringList& stored_paths) {
    const QSet<QString> wanted(stored_paths.begin(), stored_paths.end());
    std::map<qint64, QString> found;
    store_sql(db).query_each(QStringLiteral("SELECT p.id, p.name, t.path FROM playlists p"
                                            " JOIN playlist_tracks pt ON pt.playlist_id = p.id"
                                            " JOIN tracks t ON t.id = pt.track_id"),
                             {}, [&](const RowView& row) {
                                 if (wanted.contains(row.text(2))) {
                                     // A playlist is met once for each matching entry; emplace
                                     // keeps the first and ignores the rest, so the query needs no
                                     // DISTINCT.
                                     found.emplace(row.int64(0), row.text(1));
                                 }
                             });
    return in_id_order(found);
}
