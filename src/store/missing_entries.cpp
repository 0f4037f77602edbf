/*
 * Ties playlist entries to their tracks across the loss and return of files, using SQL on
 * playlist_tracks, tracks and track_identities. Before track rows go, the audio size and hash of
 * each are copied into the entries that point at them. Later an entry whose track_id is NULL is
 * linked again, either through its missing_path or through that same pair of values. Both ways
 * back share one UPDATE, and the calls that write check the store's layout before they open an
 * immediate transaction.
 */
#include "store/missing_entries.h"
#include "store/store_sql.h"

#include "store/library_db.h"
#include "store/transaction_guard.h"

#include <QHash>
#include <sqlite3.h>

namespace {

// The version of the layout that keeps entries without their track rows.
constexpr int KEEPS_MISSING_SINCE = 3;

// Binds the track first, then the entry. OR IGNORE leaves an entry missing when linking it would
// break a uniqueness rule of the table, so one clash does not fail the whole transaction.
const QString BACK_SQL =
    QStringLiteral("UPDATE OR IGNORE playlist_tracks SET track_id = ?, missing_path = NULL,"
                   " missing_title = NULL, missing_artist = NULL, missing_album = NULL,"
                   " missing_audio_bytes = NULL, missing_hash = NULL WHERE id = ?");

} // namespace

bool MissingEntries::supported(LibraryDB& db) {
    return db.schema_version() >= KEEPS_MISSING_SINCE;
}

bool MissingEntries::identities_kept(LibraryDB& db) {
    // The identities' table is made by the first reconcile that reads one.
    return !store_sql(db)
                .execute(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table'"
                                        " AND name = 'track_identities'"))
                .empty();
}

// Has to run while the track rows still exist, because both the path and the identity are looked
// up through them. A path with no row makes the subquery NULL and so changes nothing; a track
// without an identity leaves both columns NULL, which no later comparison matches.
void MissingEntries::remember_identities(LibraryDB& db, const QStringList& stored_paths) {
    if (stored_paths.isEmpty() || !supported(db) || !identities_kept(db)) {
        return;
    }
    TransactionGuard tx(db, TransactionGuard::Mode::Immediate);
    for (const QString& path : stored_paths) {
        store_sql(db).execute(
            QStringLiteral("UPDATE playlist_tracks SET"
                           " missing_audio_bytes = (SELECT i.audio_bytes FROM"
                           " track_identities i WHERE i.track_id = playlist_tracks.track_id),"
                           " missing_hash = (SELECT i.hash FROM track_identities i"
                           " WHERE i.track_id = playlist_tracks.track_id)"
                           " WHERE track_id = (SELECT id FROM tracks WHERE path = ?)"),
            {path});
    }
    tx.commit();
}

int MissingEntries::relink_by_path(LibraryDB& db) {
    if (!supported(db)) {
        return 0;
    }
    TransactionGuard tx(db, TransactionGuard::Mode::Immediate);
    // Gathered before the updates, which change the very columns this query selects by.
    std::vector<std::pair<qint64, qint64>> found; // entry, track
    store_sql(db).query_each(
        QStringLiteral("SELECT pt.id, t.id FROM playlist_tracks pt"
                       " JOIN tracks t ON t.path = pt.missing_path"
                       " WHERE pt.track_id IS NULL"),
        {}, [&](const RowView& row) { found.emplace_back(row.int64(0), row.int64(1)); });
    int back = 0;
    for (const auto& [entry, track] : found) {
        store_sql(db).execute(BACK_SQL, {track, entry});
        // Adds 0 for an ignored update: three pairs with one clash give 2.
        back += store_sql(db).changes();
    }
    tx.commit();
    return back;
}

int MissingEntries::relink_by_identity(LibraryDB& db, const std::vector<Arrival>& arrivals) {
    if (arrivals.empty() || !supported(db)) {
        return 0;
    }
    // Two new files with the same audio could each be the one that was lost: neither is taken.
    QHash<QPair<qint64, qint64>, int> seen;
    // Arrivals of (500, 7), (500, 7) and (900, 3) give counts of 2, 2 and 1, so only the third is
    // linked below.
    for (const Arrival& a : arrivals) {
        ++seen[{a.audio_bytes, a.hash}];
    }
    TransactionGuard tx(db, TransactionGuard::Mode::Immediate);
    int back = 0;
    for (const Arrival& a : arrivals) {
        if (seen.value({a.audio_bytes, a.hash}) != 1) {
            continue;
        }
        std::vector<qint64> entries;
        store_sql(db).query_each(
            QStringLiteral("SELECT id FROM playlist_tracks WHERE track_id IS NULL"
                           " AND missing_audio_bytes = ? AND missing_hash = ?"),
            {a.audio_bytes, a.hash}, [&](const RowView& row) { entries.push_back(row.int64(0)); });
        // Several entries can have lost the same track, in different playlists for instance, and
        // each is linked to the one arrival.
        for (const qint64 entry : entries) {
            store_sql(db).execute(BACK_SQL, {a.track_id, entry});
            back += store_sql(db).changes();
        }
    }
    tx.commit();
    return back;
}

qint64 MissingEntries::track_with_identity(LibraryDB& db, qint64 audio_bytes, qint64 hash) {
    if (!identities_kept(db)) {
        return 0;
    }
    // Two rows are enough to tell a single match from an ambiguous one, so the search stops there.
    const StoreRows rows =
        store_sql(db).execute(QStringLiteral("SELECT track_id FROM track_identities"
                                             " WHERE audio_bytes = ? AND hash = ?"
                                             " LIMIT 2"),
                              {audio_bytes, hash});
    return rows.size() == 1 ? rows.front()[0].toLongLong() : 0;
}
