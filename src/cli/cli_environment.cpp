#include "cli/cli_environment.h"

#include "app/root_settings.h"
#include "cli/cli_output.h"
#include "context/startup_failure.h"
#include "fileops/file_ops.h"
#include "fileops/move_journal.h"
#include "fileops/undo_runner.h"
#include "playlists/playlist_mirrors.h"
#include "store/portable_paths.h"
#include "store/store_messages.h"
#include "store/undo_history.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace {

constexpr int RECOVERY_WAIT_MS = 2000;

} // namespace

CliEnvironment::CliEnvironment(const QString& app_dir) : ctx_(app_dir) {
    ctx_.settings = std::make_unique<Settings>(ctx_.app_dir, &ctx_.error_log);
    ctx_.db_options.on_busy = [told = false](const BusyWait& wait) mutable {
        if (!told && !wait.giving_up) {
            cli::err(store_busy_text(wait.db_path));
            told = true;
        }
    };
}

LibraryDB& CliEnvironment::db() {
    if (!ctx_.db && read_only_ && !folder_is_writable(ctx_.app_dir)) {
        // A folder that cannot be written: the store is read as it is (the one-time conversion
        // would write). Elsewhere the store opens as usual, so that no read-only connection
        // leaves SQLite's log files behind.
        LibraryDBOptions options = ctx_.db_options;
        options.read_only = true;
        ctx_.db = std::make_unique<LibraryDB>(ctx_.app_dir, options);
    } else if (!ctx_.db) {
        ctx_.open_store();
        for (const QString& notice : std::as_const(ctx_.notices)) {
            cli::err(notice);
        }
        ctx_.notices.clear();
        PortablePaths(*ctx_.db, ctx_.paths, ctx_.error_log).migrate_db_paths_to_relative_once();
        finish_interrupted_moves();
        if (!read_only_) {
            // A process stopped between its store change and its playlist file left the file
            // behind the store.
            root();
            if (ctx_.root_available()) {
                PlaylistMirrors(*ctx_.db, ctx_.paths, ctx_.root_dir, ctx_.error_log).rewrite_all();
            }
        }
    }
    return *ctx_.db;
}

void CliEnvironment::finish_interrupted_moves() {
    const MoveJournal journal(ctx_.app_dir);
    const bool undo_marked = QFileInfo::exists(UndoHistory::file_path(ctx_.app_dir));
    if (!QFileInfo::exists(journal.folder()) && !undo_marked) {
        return;
    }
    // While the library's drive is away its files cannot be found: the records wait for it.
    root();
    if (!ctx_.root_available()) {
        return;
    }
    // Only a short wait: a store that stays locked keeps the records for the next time, and
    // the command itself waits its own full time.
    LibraryDB& db = *ctx_.db;
    const int limit = db.busy_limit_ms();
    db.set_busy_limit_ms(std::min(limit, RECOVERY_WAIT_MS));
    journal.recover(db, ctx_.paths, ctx_.error_log);
    if (undo_marked && !read_only_) {
        // An undo a killed process left half done is finished like a move.
        try {
            fileops();
        } catch (...) {
            // Without the root's folders an undo of files waits; one of playlists goes on.
        }
        UndoRunner(ctx_).recover();
    }
    db.set_busy_limit_ms(limit);
}

const QString& CliEnvironment::root() {
    if (!root_resolved_) {
        const ResolvedRoot resolved = resolve_root_from_settings(*ctx_.settings, ctx_.app_dir);
        ctx_.root_dir = resolved.root;
        ctx_.root_unavailable = resolved.unavailable;
        root_resolved_ = true;
    }
    return ctx_.root_dir;
}

bool CliEnvironment::require_root(const QString& command) {
    root();
    if (ctx_.root_available()) {
        return true;
    }
    cli::err(QStringLiteral("bramble-cli %1: %2").arg(command, ctx_.root_unavailable));
    return false;
}

FileOps& CliEnvironment::fileops() {
    if (!ctx_.fileops) {
        root();
        if (!ctx_.root_available()) {
            throw std::runtime_error(ctx_.root_unavailable.toStdString());
        }
        ctx_.fileops = std::make_shared<FileOps>(root(), ctx_.error_log_path);
    }
    return *ctx_.fileops;
}

QString CliEnvironment::stored_path_of(const QString& arg) const {
    const QFileInfo info(arg);
    if (QDir::isAbsolutePath(arg) || info.exists()) {
        return ctx_.to_rel(QDir::toNativeSeparators(info.absoluteFilePath()));
    }
    return arg;
}

ReconcileSummary CliEnvironment::reconcile(bool quiet, bool force_progress, bool allow_mass_removal,
                                           StopToken stop) {
    db(); // the one-time conversion, as at the window's start
    ReconcileRequest request;
    request.app_dir = ctx_.app_dir;
    request.root_dir = root();
    request.run_id = 1;
    request.show_popup = false;
    request.allow_mass_removal = allow_mass_removal;
    request.stop = std::move(stop);
    ReconcileSummary summary;
    if (quiet) {
        summary = run_reconcile(request, ctx_.error_log, {});
    } else {
        cli::Progress progress(force_progress);
        summary = run_reconcile(request, ctx_.error_log,
                                [&](int processed, int total, const QString& name) {
                                    progress.update(processed, total, name);
                                });
    }
    PortablePaths(*ctx_.db, ctx_.paths, ctx_.error_log).mark_current_exe_dir();
    if (!summary.held_back.isEmpty()) {
        cli::err(QStringLiteral("The library folder now holds %1 of %2 tracks; the %3 missing "
                                "tracks were kept in the library and its playlists. If they are "
                                "gone for good, run 'bramble-cli reconcile "
                                "--allow-mass-removal'.")
                     .arg(summary.stored_tracks - summary.held_back.size())
                     .arg(summary.stored_tracks)
                     .arg(summary.held_back.size()));
    }
    return summary;
}
