#include "reconcile/stale_removal.h"

#include "app/file_status.h"
#include "app/root_availability.h"
#include "playlists/playlist_mirrors.h"
#include "store/library_db.h"
#include "store/missing_entries.h"
#include "store/playlist_positions.h"
#include "store/playlist_table.h"
#include "store/transaction_guard.h"

#include <algorithm>

namespace {

constexpr qsizetype ROWS_PER_TRANSACTION = 500;

// Every playlist with an entry among the paths, from one read of all entries (playlists are
// small next to the rows a removal may drop).
std::vector<PlaylistInfo> playlists_holding(LibraryDB& db, const QStringList& stored_paths) {
    std::vector<PlaylistInfo> out;
    for (const PlaylistTable::Playlist& p : PlaylistTable::holding_any(db, stored_paths)) {
        out.push_back({p.id, p.name});
    }
    return out;
}

} // namespace

bool StaleRemoval::listable(const QString& stored) const {
    const QString abs = paths_.to_abs(stored);
    const QString below = StoredPaths::relative_text(abs, root_dir_, paths_.flavour());
    // Rows of files outside the root (an earlier root) go, whether or not the files are there.
    const QString up = QStringLiteral("..");
    if (below.isEmpty() || below == QStringLiteral(".") || below == up ||
        below.startsWith(up + separator(paths_.flavour()))) {
        return false;
    }
    return file_status(abs).exists;
}

StaleRemoval::StaleRemoval(LibraryDB& db, StoredPaths paths, QString root_dir, ErrorLog log)
    : db_(db), paths_(std::move(paths)), root_dir_(std::move(root_dir)), log_(std::move(log)) {}

StaleRemoval::Result StaleRemoval::remove(const QStringList& stored_paths) noexcept {
    Result result;
    if (stored_paths.isEmpty()) {
        return result;
    }
    std::vector<PlaylistInfo> playlists;
    try {
        playlists = playlists_holding(db_, stored_paths);
        for (qsizetype from = 0; from < stored_paths.size(); from += ROWS_PER_TRANSACTION) {
            const qsizetype to = std::min(from + ROWS_PER_TRANSACTION, stored_paths.size());
            // Files missing because their drive went are not gone.
            if (!root_is_reachable(root_dir_)) {
                result.root_lost = true;
                break;
            }
            remove_batch(stored_paths, from, to, result);
        }
    } catch (...) {
        result.failure = std::current_exception();
    }
    if (result.removed > 0) {
        PlaylistMirrors(db_, paths_, root_dir_, log_).rewrite(playlists);
    }
    return result;
}

void StaleRemoval::remove_batch(const QStringList& stored_paths, qsizetype from, qsizetype to,
                                Result& result) {
    TransactionGuard tx(db_, TransactionGuard::Mode::Immediate);
    int removed = 0;
    try {
        QStringList going;
        for (qsizetype i = from; i < to; ++i) {
            const QString& stored = stored_paths.at(i);
            // Looked at under the lock: an edit that moved a file here has committed its row.
            if (!listable(stored)) {
                going << stored;
            }
        }
        // The rows' playlist entries stay, missing, and keep their audio identities so the
        // files can be known again if they turn up elsewhere.
        MissingEntries::remember_identities(db_, going);
        for (const QString& stored : going) {
            removed += db_.remove_track_at(stored) ? 1 : 0;
        }
    } catch (...) {
        // A statement that failed took only itself back: the deletions before it stand, and
        // the playlists that lost entries close up with them.
        if (db_.in_transaction()) {
            try {
                PlaylistPositions::renumber_gapped(db_);
            } catch (...) {
            }
            tx.commit();
            result.removed += removed;
        }
        throw;
    }
    if (removed > 0) {
        PlaylistPositions::renumber_gapped(db_);
    }
    tx.commit();
    result.removed += removed;
}
