#include "fileops/track_recycler.h"

#include "app/app_paths.h"
#include "app/library_layout.h"
#include "context/app_context.h"
#include "fileops/file_ops.h"
#include "fileops/file_transfer.h"
#include "fileops/store_write_lock.h"
#include "fileops/undo_recorder.h"
#include "playlists/playlist_mirrors.h"
#include "store/playlist_positions.h"
#include "store/playlist_table.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <optional>
#include <stdexcept>

TrackRecycler::TrackRecycler(AppContext& ctx) : ctx_(ctx) {}

void TrackRecycler::put_back(const QString& binned, const QString& abs) const noexcept {
    try {
        if (move_file_no_replace(binned, abs) == TransferOutcome::Done) {
            return;
        }
    } catch (...) {
    }
    ctx_.log_error(QStringLiteral("DELETE"),
                   QStringLiteral("%1 stays in the recycle folder as %2").arg(abs, binned));
}

QString TrackRecycler::bin_name() const {
    const QString root = ctx_.fileops ? ctx_.fileops->root : ctx_.root_dir;
    return QFileInfo(recycle_dir(root)).fileName();
}

std::optional<Cancelled>
TrackRecycler::recycle(const QStringList& stored_paths, UndoRecorder* into,
                       const std::function<void(int done, int total)>& progress,
                       const StopToken& stop) const {
    if (!ctx_.fileops) {
        throw std::runtime_error("The library root is not set up");
    }
    ctx_.before_change();
    if (!ctx_.db) {
        throw std::runtime_error("The library store is not open");
    }
    const FileOps& fileops = *ctx_.fileops;
    LibraryDB& db = *ctx_.db;
    std::optional<UndoRecorder> own;
    UndoRecorder& recorder = into ? *into : own.emplace(ctx_, QStringLiteral("Delete"));
    // Asked before the rows go: their playlist entries go with them.
    PlaylistMirrors mirrors(db, ctx_.paths, ctx_.root_dir, ctx_.error_log);
    const std::vector<PlaylistInfo> playlists = mirrors.holding(stored_paths);
    QStringList left;
    // The playlists' files follow whatever part was done.
    const auto follow = qScopeGuard([&] { mirrors.rewrite(playlists); });
    const int total = int(stored_paths.size());
    int done = 0;
    std::optional<Cancelled> cancelled;
    for (const QString& stored : stored_paths) {
        if (stop.stop_requested()) {
            cancelled = Cancelled{done, total};
            break;
        }
        const QString abs = ctx_.to_abs(stored);
        // Each file under the store's write lock: a store that stays locked leaves it in place,
        // and its row goes in the same step as the file.
        StoreWriteLock lock(&db);
        const UndoRecorder::Before before = recorder.before(stored, false);
        std::optional<QString> binned;
        if (safe_exists(abs)) {
            try {
                binned = fileops.recycle_file(abs, stop);
            } catch (const StoppedMidFile&) {
                // A long copy to another volume stopped: the file and its row stay.
                cancelled = Cancelled{done, total};
                break;
            }
            left += fileops.ancestors_within_root(QFileInfo(abs).path());
        }
        try {
            // The user deleted the track: its playlist entries go with it. (A track whose file
            // went behind the program's back leaves them, missing.)
            PlaylistTable::remove_entries_of(db, stored);
            db.remove_track_by_path(stored);
            PlaylistPositions::renumber_gapped(db);
            lock.commit();
        } catch (...) {
            // The row stays, so the file goes back where it was.
            if (binned) {
                put_back(*binned, abs);
            }
            throw;
        }
        if (binned) {
            recorder.recycled(before, *binned);
        }
        if (progress) {
            progress(++done, total);
        }
    }
    fileops.prune_empty_music_dirs(left);
    return cancelled;
}
