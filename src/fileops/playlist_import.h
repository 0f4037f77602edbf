#pragma once

#include "app/stored_paths.h"
#include "playlists/m3u_reader.h"
#include "playlists/playlist_records.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

class LibraryDB;

// Playlist files read into the store: one the user imports ("Import Playlist...",
// `bramble-cli playlist import`), and the playlists' own files read back after the store was
// restored from a backup that is older than they are. An entry is the library's track stored
// under its path or, when the file is there under another name, the one track with the same
// audio.
class PlaylistImport {
public:
    PlaylistImport(LibraryDB& db, StoredPaths paths, QString root_dir);

    struct Matched {
        std::vector<NewEntry> entries; // in the file's order
        int found = 0;
        // The lines that name no track of the library, as the user would look for them.
        QStringList not_found;
    };
    // keep_missing: entries not found are kept as missing entries (with the EXTINF title, or
    // the file's name), else only listed.
    Matched match(const std::vector<M3uEntry>& entries, bool keep_missing);

    // The name a playlist file gives when none is typed: its name without the extension.
    static QString default_name(const QString& file);

    struct Imported {
        qint64 pid = 0;
        QString name;
        int added = 0;
        QStringList not_found;
        // Set when the playlist's mirror file could not be written; the playlist stands.
        QString mirror_failure;
    };
    // What an import tells the user: how many tracks went in, and the lines it did not find.
    static QString imported_text(const Imported& done);
    // Reads the file and makes a new playlist of the tracks it finds. Throws M3uReadError
    // when the file cannot be read and PlaylistNameError for a name a new playlist cannot
    // have; nothing is changed then.
    Imported import_file(const QString& file, const QString& name);

    struct ReadBack {
        QStringList playlists; // names of the playlists read back, in file-name order
        int entries = 0;
        int missing = 0;      // entries whose file is not in the library
        QStringList problems; // files that could not be read or stored, and why
    };
    // After a restore: every mirror file in <root>/Playlists changed at or after `since`, or
    // naming no playlist of the store, is read back into the store; its playlist takes the
    // file's entries (a new playlist is made for a file that names none). Never throws.
    ReadBack read_back_mirrors(const QDateTime& since) noexcept;
    // read_back_mirrors on the store of the application folder and the library root its
    // settings name, for a restore made before anything else opened them. Never throws.
    static ReadBack read_back_after_restore(const QString& app_dir,
                                            const QDateTime& backup_made) noexcept;
    // The sentence a restore adds for what was read back; empty when nothing was.
    static QString read_back_text(const ReadBack& done);

private:
    qint64 track_of(const M3uEntry& entry);
    QString free_name(const QString& wanted);

    LibraryDB& db_;
    StoredPaths paths_;
    QString root_dir_;
};
