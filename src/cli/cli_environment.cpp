#include "cli/cli_environment.h"

#include "app/root_settings.h"
#include "cli/cli_output.h"
#include "fileops/file_ops.h"
#include "store/portable_paths.h"
#include "store/store_messages.h"

#include <QDir>
#include <QFileInfo>

CliEnvironment::CliEnvironment(const QString& app_dir) : ctx_(app_dir) {
    ctx_.settings = std::make_unique<Settings>(ctx_.app_dir);
    ctx_.db_options.on_busy = [told = false](const BusyWait& wait) mutable {
        if (!told && !wait.giving_up) {
            cli::err(store_busy_text(wait.db_path));
            told = true;
        }
    };
}

LibraryDB& CliEnvironment::db() {
    if (!ctx_.db) {
        ctx_.open_store();
        PortablePaths(*ctx_.db, ctx_.paths, ctx_.error_log)._migrate_db_paths_to_relative_once();
    }
    return *ctx_.db;
}

const QString& CliEnvironment::root() {
    if (!root_resolved_) {
        ctx_.root_dir = resolve_root_from_settings(*ctx_.settings, ctx_.app_dir);
        root_resolved_ = true;
    }
    return ctx_.root_dir;
}

FileOps& CliEnvironment::fileops() {
    if (!ctx_.fileops) {
        ctx_.fileops = std::make_shared<FileOps>(root(), ctx_._error_log_path);
    }
    return *ctx_.fileops;
}

QString CliEnvironment::stored_path_of(const QString& arg) const {
    const QFileInfo info(arg);
    if (QDir::isAbsolutePath(arg) || info.exists()) {
        return ctx_._to_rel(QDir::toNativeSeparators(info.absoluteFilePath()));
    }
    return arg;
}

ReconcileSummary CliEnvironment::reconcile(bool quiet, bool force_progress) {
    db(); // the one-time conversion, as at the window's start
    ReconcileRequest request;
    request.app_dir = ctx_.app_dir;
    request.root_dir = root();
    request.run_id = 1;
    request.show_popup = false;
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
    PortablePaths(*ctx_.db, ctx_.paths, ctx_.error_log)._mark_current_exe_dir();
    return summary;
}
