#pragma once

#include <QCborArray>
#include <QCborMap>
#include <QString>

class LibraryDB;

// A track's store row with its album row and playlist entries, kept column by column under
// the columns' names, so an undo puts back whatever columns the store has, including ones a
// later layout added.
struct RowSnapshot {
    QCborMap track; // empty when there is no row
    QCborMap album;
    QCborArray entries; // [playlist id, position] pairs

    bool empty() const { return track.isEmpty(); }
    qint64 id() const;

    QCborMap to_cbor() const;
    static RowSnapshot from_cbor(const QCborValue& value);

    // The row stored under the path now (empty when there is none).
    static RowSnapshot of_path(LibraryDB& db, const QString& stored_path);

    // Makes the store hold this snapshot, in the connection's current transaction: the row
    // with its id (a row holding its path under another id gives way), its album (by id, or
    // the album already stored under its path) and its playlist entries at their positions,
    // the entries there and after them moving on. An empty snapshot removes the row `gone_id`
    // (or the row under gone_path). The positions are closed up once the whole change is in
    // (PlaylistPositions::renumber_gapped): the positions of the snapshots that follow count
    // on the ones before them.
    void apply(LibraryDB& db, qint64 gone_id, const QString& gone_path) const;
};
