#pragma once

#include "app/stored_paths.h"
#include "playlists/playlist_records.h"

#include <QCborMap>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

class LibraryDB;

// Playlist operations on one store connection and their mirror files in <root>/Playlists.
// Statements run directly on the connection (no retry runner), so a write that meets another
// writer waits for the busy timeout and then fails. Every failure is thrown; a transaction the
// operation began is rolled back first, so none stays open.
class PlaylistOps {
public:
    PlaylistOps(LibraryDB& db, StoredPaths paths, QString root_dir);

    // Every playlist, ordered by name in code-point order (upper case before lower case).
    std::vector<PlaylistInfo> list_playlists();
    // The playlist's memberships with their tracks, ordered by position, then title.
    std::vector<PlaylistEntry> playlist_entries(qint64 pid);

    // A typed playlist name as every command compares and stores it: trimmed at both ends.
    static QString normalised_name(const QString& typed);
    // Inserts a playlist with the normalised name and gives its id. Throws PlaylistNameError
    // for an empty or taken name, one holding control characters (a line break would split
    // the playlist's file name and list), or one whose mirror file's path would be too long
    // (refused before anything is stored). Does not write the mirror file.
    qint64 create_playlist(const QString& name);
    // Creates a playlist as create_playlist does, holding these entries (put_entries), as one
    // change for undo. Does not write the mirror file.
    qint64 import_playlist(const QString& name, const std::vector<NewEntry>& entries);
    // Deletes the playlist (its memberships go with it) and its mirror file. Playlists whose
    // mirror files were kept apart from this one's by a suffix move to their new names.
    void delete_playlist(qint64 pid);

    struct AddResult {
        int added = 0;
        int already_there = 0;
        int not_in_library = 0;
    };
    // Appends the tracks of the stored paths after the highest position, in the given order,
    // in one transaction. Paths without a track and tracks already present are skipped and
    // counted.
    AddResult add_paths(qint64 pid, const QStringList& paths);
    // The number of tracks add_paths added.
    int add_paths_to_playlist(qint64 pid, const QStringList& paths);
    // Removes the tracks in one transaction, renumbers the rest and rewrites the mirror file.
    // Gives the number of track ids given.
    int remove_selected_from_playlist(qint64 pid, const QString& name,
                                      const QList<qint64>& track_ids);
    // Removes the entries (missing ones too) in one transaction, renumbers the rest, records
    // the change under label and rewrites the mirror file. Gives the number removed.
    int remove_entries(qint64 pid, const QString& name, const QList<qint64>& entry_ids,
                       const QString& label = QStringLiteral("Remove from playlist"));
    // The entries whose file is not there: their track row went, or the file went since.
    QList<qint64> missing_entry_ids(qint64 pid);
    // What removing missing entries tells the user.
    static QString missing_removed_text(int removed, const QString& name);
    // Removes the missing entries as remove_entries does; gives how many went.
    int remove_missing_entries(qint64 pid, const QString& name);
    // The tracks at the given positions, for callers that address entries by number.
    QList<qint64> track_ids_at_positions(qint64 pid, const QList<qint64>& positions);
    // The entries (missing ones too) at the given positions.
    QList<qint64> entry_ids_at_positions(qint64 pid, const QList<qint64>& positions);
    // Makes the playlist hold these entries, in this order, from position 1, in one
    // transaction; a track given twice is kept at its first place. Not recorded for undo and
    // the mirror file is not written.
    void put_entries(qint64 pid, const std::vector<NewEntry>& entries);
    // Sets the positions to 1..n in their current order, in one transaction.
    void resequence_playlist_positions(qint64 pid);
    // (Re)writes the playlist's mirror file from the store. Throws MirrorWriteError.
    void export_playlist_m3u8(qint64 pid, const QString& name);

    // The absolute paths the mirror file lists, in order.
    QStringList mirror_lines(qint64 pid);
    // Where the playlist's mirror file lives (it need not exist).
    QString mirror_path(qint64 pid, const QString& name);

    // The playlist's id, name and entries ([track id, position] pairs); empty when there is
    // no such playlist.
    QCborMap state(qint64 pid);
    // Makes the store hold that state of the playlist (an empty state deletes it), in the
    // connection's current transaction; the mirror files follow with sync_mirrors.
    void restore_state(qint64 pid, const QCborMap& state);
    // The mirror file names of every playlist, to hand to sync_mirrors after a change.
    std::map<qint64, QString> all_mirror_names();
    // Removes the mirror files whose names the playlists no longer have and writes every
    // playlist's file again. Never throws.
    void sync_mirrors(const std::map<qint64, QString>& before) noexcept;

    // Playlist changes are recorded in the undo history unless this is cleared (an undo
    // does not record itself).
    bool record_history = true;

private:
    // Adds a step to the undo history: the playlist went from before to its state now. A
    // history that cannot be written is reported, never failing the change.
    void record(const QString& label, qint64 pid, const QCborMap& before) noexcept;
    // The checks and the insert of create_playlist, unrecorded.
    qint64 insert_playlist(const QString& name);
    int remove_track_entries(qint64 pid, const QString& name, const QList<qint64>& track_ids,
                             const QString& label);
    std::map<qint64, QString> mirror_names(qint64 pid, const QString& name);
    QString in_playlists_dir(const QString& file_name) const;

    LibraryDB& db_;
    StoredPaths paths_;
    QString root_dir_;
};
