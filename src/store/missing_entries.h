#pragma once

#include <QStringList>
#include <QtGlobal>
#include <vector>

class LibraryDB;

// Playlist entries whose track row has gone: kept, with what the user last saw of the track,
// until the file comes back or the user removes them. A row stored again under the entry's
// path takes it back by itself (a trigger of the store); these are the other ways back.
class MissingEntries {
public:
    // A track stored anew and what its audio is.
    struct Arrival {
        qint64 track_id = 0;
        qint64 audio_bytes = 0;
        qint64 hash = 0;
    };

    // Whether the store's layout keeps missing entries (an older one read as it is does not).
    static bool supported(LibraryDB& db);
    // Before the rows under these paths go: their entries remember the tracks' audio
    // identities, so the files can be known again wherever they come back.
    static void remember_identities(LibraryDB& db, const QStringList& stored_paths);
    // Links missing entries to the rows now stored under their paths (a row that moved or was
    // renamed onto one). Gives the number of entries back.
    static int relink_by_path(LibraryDB& db);
    // Links missing entries to new tracks with the same audio, when only one of the new
    // tracks has it. Gives the number of entries back.
    static int relink_by_identity(LibraryDB& db, const std::vector<Arrival>& arrivals);
    // The one track whose stored audio identity this is; 0 when none or several have it.
    static qint64 track_with_identity(LibraryDB& db, qint64 audio_bytes, qint64 hash);

private:
    static bool identities_kept(LibraryDB& db);
};
