#include "fileops/track_recycler.h"

#include "app/app_context.h"
#include "app/library_layout.h"
#include "fileops/file_ops.h"
#include "playlists/playlist_mirrors.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <optional>
#include <stdexcept>

TrackRecycler::TrackRecycler(AppContext& ctx) : ctx_(ctx) {}

QString TrackRecycler::bin_name() const {
    const QString root = ctx_.fileops ? ctx_.fileops->root : ctx_.root_dir;
    return QFileInfo(recycle_dir(root)).fileName();
}

void TrackRecycler::recycle(const QStringList& stored_paths) const {
    if (!ctx_.fileops) {
        throw std::runtime_error("The library root is not set up");
    }
    ctx_.before_change();
    QStringList absolute;
    absolute.reserve(stored_paths.size());
    for (const QString& stored : stored_paths) {
        absolute << ctx_._to_abs(stored);
    }
    std::optional<PlaylistMirrors> mirrors;
    std::vector<PlaylistInfo> playlists;
    if (ctx_.db) {
        // Asked before the rows go: their playlist entries go with them.
        mirrors.emplace(*ctx_.db, ctx_.paths, ctx_.root_dir, ctx_.error_log);
        playlists = mirrors->holding(stored_paths);
    }
    // The playlists' files follow whatever part of the deletion was done.
    const auto follow = qScopeGuard([&] {
        if (mirrors) {
            mirrors->rewrite(playlists);
        }
    });
    ctx_.fileops->move_to_recycle(absolute);
    for (const QString& stored : stored_paths) {
        if (!ctx_.db) {
            throw std::runtime_error("The library store is not open");
        }
        ctx_.db->remove_track_by_path(stored);
    }
}
