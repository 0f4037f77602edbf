#pragma once

#include <QtGlobal>

class LibraryDB;

// A playlist's positions run 1..n in its order. Entries that go leave the rest to close up;
// an entry put back makes room for itself. An entry whose track row went keeps its place.
// Each call works in the connection's current transaction, or in one of its own.
class PlaylistPositions {
public:
    // Sets the playlist's positions to 1..n in the order it is shown (position, then title).
    static void renumber(LibraryDB& db, qint64 playlist_id);
    // Renumbers every playlist whose positions are not 1..n.
    static void renumber_gapped(LibraryDB& db);
    // Moves the playlist's other entries at position and after one on.
    static void make_room(LibraryDB& db, qint64 playlist_id, qint64 position, qint64 track_id);
};
