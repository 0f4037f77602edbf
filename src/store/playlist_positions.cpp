/*
 * Keeps playlist positions consecutive by rewriting the position column of playlist_tracks. One
 * call renumbers a playlist from its sorted entries, another finds the playlists that need this
 * and passes each to the first, and a third shifts entries up to open a slot.
 */
#include "store/playlist_positions.h"
#include "store/store_sql.h"

#include "store/library_db.h"
#include "store/missing_entries.h"
#include "store/transaction_guard.h"

#include <QList>

void PlaylistPositions::renumber(LibraryDB& db, qint64 playlist_id) {
    TransactionGuard tx(db, TransactionGuard::Mode::Immediate);
    // Entries whose track has gone keep their places (by the row's own id where the layout
    // gives entries one).
    const bool entry_ids = MissingEntries::supported(db);
    // The whole order is read before any position is written, since the updates change the column
    // the query sorts by.
    QList<qint64> entries;
    store_sql(db).query_each(
        entry_ids ? QStringLiteral("SELECT pt.id FROM playlist_tracks pt"
                                   " LEFT JOIN tracks t ON t.id = pt.track_id"
                                   " WHERE pt.playlist_id = ? ORDER BY pt.position,"
                                   " COALESCE(t.title, pt.missing_title), pt.id")
                  : QStringLiteral("SELECT pt.track_id FROM playlist_tracks pt"
                                   " JOIN tracks t ON t.id = pt.track_id"
                                   " WHERE pt.playlist_id = ?"
                                   " ORDER BY pt.position, t.title, pt.track_id"),
        {playlist_id}, [&](const RowView& row) { entries.append(row.int64(0)); });
    // Positions 2, 5, 5 become 1, 2, 3, with the title deciding between the two at 5.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        store_sql(db).execute(entry_ids ? QStringLiteral("UPDATE playlist_tracks SET position = ?"
                                                         " WHERE playlist_id = ? AND id = ?")
                                        : QStringLiteral("UPDATE playlist_tracks SET position = ?"
                                                         " WHERE playlist_id = ? AND track_id = ?"),
                              {static_cast<qint64>(i + 1), playlist_id, entries.at(i)});
    }
    tx.commit();
}

void PlaylistPositions::renumber_gapped(LibraryDB& db) {
    TransactionGuard tx(db, TransactionGuard::Mode::Immediate);
    QList<qint64> gapped;
    // The three tests together admit only 1..n. Positions 1, 3 fail because the maximum 3 is not
    // the count 2; 1, 1, 3 pass the first two tests but have only two distinct values.
    store_sql(db).query_each(
        QStringLiteral("SELECT playlist_id FROM playlist_tracks GROUP BY playlist_id"
                       " HAVING MIN(position) <> 1 OR MAX(position) <> COUNT(*)"
                       " OR COUNT(DISTINCT position) <> COUNT(*)"),
        {}, [&](const RowView& row) { gapped.append(row.int64(0)); });
    for (const qint64 id : gapped) {
        renumber(db, id);
    }
    tx.commit();
}

// With positions 1, 2, 3, making room at 2 gives 1, 3, 4. IS NOT also holds for a NULL track_id,
// so missing entries move too; with <> they would stay behind and share a position.
void PlaylistPositions::make_room(LibraryDB& db, qint64 playlist_id, qint64 position,
                                  qint64 track_id) {
    store_sql(db).execute(
        QStringLiteral("UPDATE playlist_tracks SET position = position + 1"
                       " WHERE playlist_id = ? AND position >= ? AND track_id IS NOT ?"),
        {playlist_id, position, track_id});
}
