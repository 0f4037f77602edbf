/*
 * Copies a track row, its album row and its playlist entries into CBOR values keyed by column
 * name, and writes them back for an undo. of_path reads the rows, to_cbor and from_cbor carry them
 * through a single CBOR value, and apply puts them back through put_row. Writing back goes album,
 * track, entries: the track may need another album id, and the entries refer to the track's row.
 */
#include "store/row_snapshot.h"
#include "store/store_sql.h"

#include "store/library_db.h"
#include "store/playlist_positions.h"

#include <QCborValue>
#include <QStringList>

namespace {

// Integers, doubles and blobs keep their own CBOR type, so a value read from the store goes back
// as the same kind; whatever is left is kept as text.
QCborValue to_cbor(const QVariant& v) {
    if (v.isNull()) {
        return QCborValue(QCborValue::Null);
    }
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QCborValue(v.toLongLong());
    case QMetaType::Double:
        return QCborValue(v.toDouble());
    case QMetaType::QByteArray:
        return QCborValue(v.toByteArray());
    default:
        return QCborValue(v.toString());
    }
}

// A key absent from a map reads as undefined and comes out as an invalid QVariant, just as a
// stored null does.
QVariant to_variant(const QCborValue& v) {
    if (v.isNull() || v.isUndefined()) {
        return QVariant();
    }
    if (v.isInteger()) {
        return QVariant(static_cast<qlonglong>(v.toInteger()));
    }
    if (v.isDouble()) {
        return QVariant(v.toDouble());
    }
    if (v.isByteArray()) {
        return QVariant(v.toByteArray());
    }
    return QVariant(v.toString());
}

QCborMap row_map(const StoreRow& row) {
    QCborMap out;
    for (qsizetype i = 0; i < row.columns().size(); ++i) {
        out.insert(row.columns().at(i), to_cbor(row[i]));
    }
    return out;
}

QStringList table_columns(LibraryDB& db, const QString& table) {
    QStringList out;
    for (const StoreRow& r :
         store_sql(db).execute(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table})) {
        out << r[0].toString();
    }
    return out;
}

// Writes the recorded columns the table still has into the row with the recorded id.
void put_row(LibraryDB& db, const QString& table, const QCborMap& values) {
    // Going by the table's present columns passes over a recorded column that has since been
    // dropped. A column added since the recording is not named, so an update leaves its value
    // alone and an insert gives it its default.
    const QStringList columns = table_columns(db, table);
    QStringList names;
    QVariantList params;
    for (const QString& c : columns) {
        if (values.contains(c)) {
            names << c;
            params << to_variant(values.value(c));
        }
    }
    const qint64 id = values.value(QStringLiteral("id")).toInteger();
    const bool exists =
        !store_sql(db)
             .execute(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(table), {id})
             .empty();
    // An existing row is updated in place, not deleted and inserted again, so playlist entries
    // that refer to its id stay linked.
    if (exists) {
        QStringList sets;
        for (const QString& n : names) {
            sets << QStringLiteral("\"%1\" = ?").arg(n);
        }
        // The id is bound last, for the WHERE. With the columns id and path and row 7, the
        // parameters are 7, the path, 7.
        params << id;
        store_sql(db).execute(
            QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, sets.join(", ")), params);
    } else {
        QStringList quoted;
        for (const QString& n : names) {
            quoted << QStringLiteral("\"%1\"").arg(n);
        }
        store_sql(db).execute(QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
                                  .arg(table, quoted.join(", "),
                                       QStringList(names.size(), QStringLiteral("?")).join(", ")),
                              params);
    }
}

} // namespace

// Gives 0 for an empty snapshot, since the absent key has no integer to give.
qint64 RowSnapshot::id() const {
    return track.value(QStringLiteral("id")).toInteger();
}

QCborMap RowSnapshot::to_cbor() const {
    return QCborMap{{QStringLiteral("track"), track},
                    {QStringLiteral("album"), album},
                    {QStringLiteral("entries"), entries}};
}

// A value that is no map, or lacks a key, gives empty parts instead of an error. With an empty
// track, apply takes its removing branch.
RowSnapshot RowSnapshot::from_cbor(const QCborValue& value) {
    const QCborMap m = value.toMap();
    return {m.value(QStringLiteral("track")).toMap(), m.value(QStringLiteral("album")).toMap(),
            m.value(QStringLiteral("entries")).toArray()};
}

RowSnapshot RowSnapshot::of_path(LibraryDB& db, const QString& stored_path) {
    RowSnapshot out;
    const StoreRows rows =
        store_sql(db).execute(QStringLiteral("SELECT * FROM tracks WHERE path = ?"), {stored_path});
    if (rows.empty()) {
        return out;
    }
    out.track = row_map(rows.front());
    // A null album_id equals no id, so such a track keeps an empty album map.
    const StoreRows albums = store_sql(db).execute(
        QStringLiteral("SELECT * FROM albums WHERE id = ?"), {rows.front()["album_id"]});
    if (!albums.empty()) {
        out.album = row_map(albums.front());
    }
    // Missing entries have no track_id and are not matched here; only entries linked to this row
    // are recorded.
    store_sql(db).query_each(QStringLiteral("SELECT playlist_id, position FROM playlist_tracks"
                                            " WHERE track_id = ? ORDER BY playlist_id"),
                             {rows.front()["id"]}, [&](const RowView& r) {
                                 out.entries.append(QCborArray{r.int64(0), r.int64(1)});
                             });
    return out;
}

void RowSnapshot::apply(LibraryDB& db, qint64 gone_id, const QString& gone_path) const {
    if (empty()) {
        // The state put back had no such row, nor its entries: they go with it rather than
        // stay behind as missing entries.
        if (gone_id > 0) {
            store_sql(db).execute(QStringLiteral("DELETE FROM playlist_tracks WHERE track_id = ?"),
                                  {gone_id});
            store_sql(db).execute(QStringLiteral("DELETE FROM tracks WHERE id = ?"), {gone_id});
        } else if (!gone_path.isEmpty()) {
            // The entries go first because the subquery finds them through the track row, which
            // the next statement deletes.
            store_sql(db).execute(QStringLiteral("DELETE FROM playlist_tracks WHERE track_id IN"
                                                 " (SELECT id FROM tracks WHERE path = ?)"),
                                  {gone_path});
            store_sql(db).execute(QStringLiteral("DELETE FROM tracks WHERE path = ?"), {gone_path});
        }
        return;
    }
    QCborMap row = track;
    if (!album.isEmpty()) {
        const StoreRows same_path =
            store_sql(db).execute(QStringLiteral("SELECT id FROM albums WHERE path = ?"),
                                  {album.value(QStringLiteral("path")).toString()});
        // An album already stored under the path is used as it stands, its other columns
        // untouched. If the snapshot's album was 4 and the path now belongs to 9, the track is
        // written with album_id 9.
        if (same_path.empty()) {
            put_row(db, QStringLiteral("albums"), album);
        } else {
            row.insert(QStringLiteral("album_id"), same_path.front()[0].toLongLong());
        }
    }
    // A row a reconcile made for the file meanwhile only blocks the one with the entries.
    store_sql(db).execute(QStringLiteral("DELETE FROM tracks WHERE path = ? AND id <> ?"),
                          {row.value(QStringLiteral("path")).toString(), id()});
    // Must follow the delete above, which frees the path. Where the store has the playlist
    // triggers, inserting the row also links missing entries of that path to it, so an entry may
    // already be there when the loop below looks.
    put_row(db, QStringLiteral("tracks"), row);
    // Each entry goes back to its place, the ones there and after it moving on.
    for (const QCborValue& e : entries) {
        const QCborArray pair = e.toArray();
        const StoreRows there =
            store_sql(db).execute(QStringLiteral("SELECT position FROM playlist_tracks"
                                                 " WHERE playlist_id = ? AND track_id = ?"),
                                  {pair.at(0).toInteger(), id()});
        if (!there.empty() && there.front()[0].toLongLong() == pair.at(1).toInteger()) {
            continue; // the entry stayed where it was
        }
        PlaylistPositions::make_room(db, pair.at(0).toInteger(), pair.at(1).toInteger(), id());
        // Selecting from playlists adds nothing when the playlist is gone. An entry of this track
        // at another position is replaced, as a playlist holds a track once. For track 7 and the
        // pair [2, 5], the values bound are 7, 5, 2.
        store_sql(db).execute(
            QStringLiteral("INSERT OR REPLACE INTO playlist_tracks(playlist_id, track_id,"
                           " position) SELECT id, ?, ? FROM playlists WHERE id = ?"),
            {id(), pair.at(1).toInteger(), pair.at(0).toInteger()});
    }
}
