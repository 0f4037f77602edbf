#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

class LibraryDB;

// The playlists and their entries as the store holds them. Each call works in the
// connection's current transaction, or (a write) in one of its own; none waits on a busy
// store beyond its busy timeout.
class PlaylistTable {
public:
    struct Playlist {
        qint64 id = 0;
        QString name;
    };
    // One entry with its track and the track's album; a missing entry (track_id 0) shows
    // what was kept of its track.
    struct Entry {
        qint64 entry_id = 0;
        qint64 track_id = 0;
        QString title;
        QString artist;
        QString album;
        QString path;
        qint64 position = 0;
    };
    // One entry as an undo step keeps it: its track, or what is kept of a missing one.
    struct EntryState {
        std::optional<qint64> track_id; // none: missing
        qint64 position = 0;
        QString missing_path;
        QString missing_title;
        QString missing_artist;
        QString missing_album;
    };

    // Every playlist in code-point order of its name.
    static std::vector<Playlist> all(LibraryDB& db);
    // Throws SqliteError (a unique constraint) when the name is taken; gives the new id.
    static qint64 insert(LibraryDB& db, const QString& name);
    static void remove(LibraryDB& db, qint64 playlist_id);
    static std::optional<QString> name_of(LibraryDB& db, qint64 playlist_id);
    // Makes the playlist exist under this id and name, keeping its entries.
    static void put(LibraryDB& db, qint64 playlist_id, const QString& name);

    // In the playlist's order (then title); with_missing false for a store whose layout
    // keeps no missing entries: there each entry is named by its track.
    static std::vector<Entry> entries(LibraryDB& db, qint64 playlist_id, bool with_missing);
    // The stored path of each entry in order, a missing one's where its file was.
    static QStringList entry_paths(LibraryDB& db, qint64 playlist_id, bool with_missing);
    static std::vector<EntryState> entry_states(LibraryDB& db, qint64 playlist_id,
                                                bool with_missing);
    static qint64 last_position(LibraryDB& db, qint64 playlist_id);
    // Adds the track unless the playlist holds it already; gives whether it was added.
    static bool add_track(LibraryDB& db, qint64 playlist_id, qint64 track_id, qint64 position);
    // Adds the track if its row is there (an undo putting back an entry).
    static void add_track_if_stored(LibraryDB& db, qint64 playlist_id, qint64 track_id,
                                    qint64 position);
    // A missing entry with what is known of its file; the album only when the entry kept
    // one. Gives whether it was added.
    static bool add_missing(LibraryDB& db, qint64 playlist_id, qint64 position, const QString& path,
                            const QString& title, const QString& artist,
                            const std::optional<QString>& album = std::nullopt);
    // Gives whether there was such an entry.
    static bool remove_entry(LibraryDB& db, qint64 playlist_id, qint64 entry_id);
    static void remove_track_entries(LibraryDB& db, qint64 playlist_id, qint64 track_id);
    static void clear(LibraryDB& db, qint64 playlist_id);
    // The tracks (not missing entries) at a position of the playlist.
    static QList<qint64> tracks_at(LibraryDB& db, qint64 playlist_id, qint64 position);
    // Every entry of the track stored under the path, in every playlist (the user deleted it).
    static void remove_entries_of(LibraryDB& db, const QString& stored_path);
    // Every playlist with an entry of a track stored under one of the paths, by id.
    static std::vector<Playlist> holding(LibraryDB& db, const QStringList& stored_paths);
    // The same from one read of every entry: quicker for many paths.
    static std::vector<Playlist> holding_any(LibraryDB& db, const QStringList& stored_paths);
};
