#include "playlists/playlist_mirrors.h"

#include "app/diagnostics.h"
#include "playlists/playlist_ops.h"
#include "store/library_db.h"

#include <map>

PlaylistMirrors::PlaylistMirrors(LibraryDB& db, StoredPaths paths, QString root_dir, ErrorLog log)
    : db_(db), paths_(std::move(paths)), root_dir_(std::move(root_dir)), log_(std::move(log)) {}

std::vector<PlaylistInfo> PlaylistMirrors::holding(const QStringList& stored_paths) noexcept {
    std::map<qint64, QString> found;
    try {
        for (const QString& path : stored_paths) {
            db_.query_each(QStringLiteral("SELECT DISTINCT p.id, p.name FROM playlists p"
                                          " JOIN playlist_tracks pt ON pt.playlist_id = p.id"
                                          " JOIN tracks t ON t.id = pt.track_id"
                                          " WHERE t.path = ?"),
                           {path},
                           [&](const RowView& row) { found.emplace(row.int64(0), row.text(1)); });
        }
    } catch (...) {
        report(QStringLiteral("Finding the playlists of moved tracks"), std::current_exception());
    }
    std::vector<PlaylistInfo> out;
    for (const auto& [id, name] : found) {
        out.push_back({id, name});
    }
    return out;
}

void PlaylistMirrors::rewrite(const std::vector<PlaylistInfo>& playlists) noexcept {
    for (const PlaylistInfo& p : playlists) {
        try {
            PlaylistOps(db_, paths_, root_dir_).export_playlist_m3u8(p.id, p.name);
        } catch (...) {
            report(p.name, std::current_exception());
        }
    }
}

void PlaylistMirrors::rewrite_all() noexcept {
    std::vector<PlaylistInfo> all;
    try {
        all = PlaylistOps(db_, paths_, root_dir_).list_playlists();
    } catch (...) {
        report(QStringLiteral("Listing the playlists"), std::current_exception());
    }
    rewrite(all);
}

void PlaylistMirrors::report(const QString& detail, std::exception_ptr failure) const noexcept {
    report_to_stderr(QStringLiteral("Playlist file"), failure);
    log_.write(QStringLiteral("PLAYLIST_MIRROR"),
               detail + QLatin1Char('\n') + full_diagnostic_text(failure));
}
