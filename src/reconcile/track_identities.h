#pragma once

#include "audio/audio_identity.h"
#include "reconcile/moved_tracks.h"

#include <QString>
#include <optional>

class LibraryDB;

// The audio identity of each track, as the reconcile last read it from the track's file; kept
// in a table of its own beside the tracks, made the first time an identity is stored, and
// dropped with its track row. A track stored before identities were kept has none until its
// file is read again. The meta value under KIND_KEY names how the identities were made: those
// made another way are forgotten, since they could never match a file read now.
class TrackIdentities {
public:
    static const QString TABLE;
    static const QString KIND_KEY;
    static const QString KIND;

    explicit TrackIdentities(LibraryDB& db) : db_(db) {}

    // Inside the write transaction that stores the track's row; nothing forgets what an
    // earlier version of the file was.
    void put(qint64 track_id, const std::optional<AudioIdentity>& identity);
    // The row stored under a path, with its identity if one is kept; nothing when there is no
    // such row.
    std::optional<MovedTracks::Gone> row(const QString& stored);

private:
    bool table_exists();
    // Whether the stored identities were made as they are now, forgetting them when not.
    bool current_kind();
    void write(qint64 track_id, const std::optional<AudioIdentity>& identity);

    LibraryDB& db_;
    std::optional<bool> exists_;
    std::optional<bool> current_;
};
