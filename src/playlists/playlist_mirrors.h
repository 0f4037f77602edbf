#pragma once

#include "app/error_log.h"
#include "app/stored_paths.h"
#include "playlists/playlist_records.h"

#include <QString>
#include <QStringList>
#include <vector>

class LibraryDB;

// Keeps the playlists' mirror files naming the files their tracks have now, after an
// operation changed stored paths (moves, renames, deletions, a moved application folder).
// Never throws: a failure is logged and the other playlists are still written.
class PlaylistMirrors {
public:
    PlaylistMirrors(LibraryDB& db, StoredPaths paths, QString root_dir, ErrorLog log);

    // The playlists that hold a track stored under one of the paths.
    std::vector<PlaylistInfo> holding(const QStringList& stored_paths) noexcept;
    // Writes each playlist's mirror file again from the store.
    void rewrite(const std::vector<PlaylistInfo>& playlists) noexcept;
    // Makes every playlist's mirror file hold what the store holds, rewriting those whose
    // bytes differ, and removes the temporary files of writes that never finished (a process
    // killed between its store change and its file). Every start and every reconcile ends so.
    void rewrite_all() noexcept;
    // Removes "<name>.m3u8.XXXXXX" files from the folder; gives how many went.
    static int remove_stray_temporary_files(const QString& folder) noexcept;

private:
    static bool same_bytes(const QString& file, const QByteArray& bytes);
    void report(const QString& detail, std::exception_ptr failure) const noexcept;

    LibraryDB& db_;
    StoredPaths paths_;
    QString root_dir_;
    ErrorLog log_;
};
