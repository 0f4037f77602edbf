/*
 * Keeps an audio size and hash per track in a side table of the library store, and looks up track
 * rows with or without them. The table may be absent: create makes it, and the calls that read or
 * write identities need it there first. The meta entry under kind_key says how the stored hashes
 * were made, so it changes together with the rows.
 */
#include "store/identity_table.h"

#include "store/library_db.h"
#include "store/store_sql.h"
#include "store/transaction_guard.h"

namespace {

const QString ROW_SQL =
    QStringLiteral("SELECT id, file_size, duration_ms, filename, title FROM tracks WHERE path = ?");
// The first five columns match ROW_SQL, so one reader serves both. The left join keeps a track
// that has no identity; an inner join would make it look missing.
const QString ROW_WITH_IDENTITY_SQL =
    QStringLiteral("SELECT t.id, t.file_size, t.duration_ms, t.filename, t.title,"
                   " i.audio_bytes, i.hash FROM tracks t"
                   " LEFT JOIN track_identities i ON i.track_id = t.id WHERE t.path = ?");

} // namespace

bool IdentityTable::exists(LibraryDB& db) {
    return !store_sql(db)
                .execute(QStringLiteral("SELECT 1 FROM sqlite_master"
                                        " WHERE type = 'table' AND name = 'track_identities'"))
                .empty();
}

void IdentityTable::create(LibraryDB& db, const QString& kind_key, const QString& kind) {
    // Its own table rather than a column: the store's numbered layout stays as it is, and an
    // older version of the program reads the store unchanged.
    store_sql(db).execute(QStringLiteral("CREATE TABLE IF NOT EXISTS track_identities ("
                                         " track_id INTEGER PRIMARY KEY"
                                         " REFERENCES tracks(id) ON DELETE CASCADE,"
                                         " audio_bytes INTEGER NOT NULL,"
                                         " hash INTEGER NOT NULL)"));
    // A repeated create keeps the rows but overwrites the kind, so a change of kind needs
    // forget_all.
    db.put_meta(kind_key, kind);
}

void IdentityTable::forget_all(LibraryDB& db, const QString& kind_key, const QString& kind) {
    // Without one transaction, a failure between the two writes could leave an emptied table under
    // the old kind.
    TransactionGuard tx(db, TransactionGuard::Mode::Immediate);
    store_sql(db).execute(QStringLiteral("DELETE FROM track_identities"));
    db.put_meta(kind_key, kind);
    tx.commit();
}

void IdentityTable::put(LibraryDB& db, qint64 track_id, qint64 audio_bytes, qint64 hash) {
    // A second put for track 7 replaces its values. The id must be in tracks, or the foreign key
    // refuses the row.
    store_sql(db).execute(
        QStringLiteral("INSERT INTO track_identities(track_id, audio_bytes, hash)"
                       " VALUES(?, ?, ?) ON CONFLICT(track_id) DO UPDATE SET"
                       " audio_bytes = excluded.audio_bytes, hash = excluded.hash"),
        {track_id, audio_bytes, hash});
}

void IdentityTable::forget(LibraryDB& db, qint64 track_id) {
    store_sql(db).execute(QStringLiteral("DELETE FROM track_identities WHERE track_id = ?"),
                          {track_id});
}

std::optional<IdentityTable::TrackRow> IdentityTable::track_at(LibraryDB& db, const QString& stored,
                                                               bool with_identity) {
    // Paths are unique in tracks, so at most one row arrives; none leaves this empty.
    std::optional<TrackRow> out;
    store_sql(db).query_each(with_identity ? ROW_WITH_IDENTITY_SQL : ROW_SQL, {stored},
                             [&](const RowView& r) {
                                 TrackRow row;
                                 row.id = r.int64(0);
                                 // A NULL size or duration reads as 0.
                                 row.file_size = r.int64(1);
                                 row.duration_ms = r.int64(2);
                                 row.filename = r.text(3);
                                 row.title = r.text(4);
                                 // with_identity is tested first because ROW_SQL has no columns 5
                                 // and 6.
                                 if (with_identity && !r.is_null(5) && !r.is_null(6)) {
                                     row.audio_bytes = r.int64(5);
                                     row.hash = r.int64(6);
                                 }
                                 out = std::move(row);
                             });
    return out;
}
