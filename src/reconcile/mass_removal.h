#pragma once

#include <QString>
#include <QStringList>

// A run that would drop most of the library at once (an empty mount point, a drive mounted
// elsewhere) removes nothing by itself: the window asks, and the command line wants
// --allow-mass-removal.
inline constexpr int MASS_REMOVAL_MIN = 50;

inline bool is_mass_removal(qsizetype stale, qsizetype stored) {
    return stale >= MASS_REMOVAL_MIN && stale * 2 > stored;
}

inline QString mass_removal_question(qsizetype kept, qsizetype stored) {
    return QStringLiteral("The library folder now holds %1 of %2 tracks. Remove the missing "
                          "tracks from the library and its playlists?")
        .arg(kept)
        .arg(stored);
}

class LibraryDB;

// Removes the track rows (and, through them, their playlist entries) in one transaction;
// gives how many were removed. Failures pass to the caller with nothing removed.
int remove_track_rows(LibraryDB& db, const QStringList& stored_paths);
