#pragma once

#include "reconcile/reconcile_worker.h"

#include "context/app_context.h"

#include <QString>
#include <memory>

class FileOps;

// The same application folder, settings, library root, store and error log as the window,
// opened on demand for one command.
class CliEnvironment {
public:
    explicit CliEnvironment(const QString& app_dir);

    AppContext& ctx() { return ctx_; }
    // Opens the store (with the window's one-time conversion to stored paths) and resolves
    // the library root. Throws when the store cannot be opened.
    LibraryDB& db();
    // Throws while the library root is unavailable: its folders are never made in its place.
    FileOps& fileops();
    const QString& root();
    // For commands that need the library's files: false, with the reason on standard error,
    // while the root is away or unknown.
    bool require_root(const QString& command);
    // For commands that only look: settings.json is never written, and in a folder that
    // cannot be written the store is opened read-only, so they still work. Call before db().
    void set_read_only() {
        ctx_.settings->read_only = true;
        read_only_ = true;
    }

    // A path given on the command line: a stored path as the store has it, or a file path
    // (absolute or relative to the working folder) turned into its stored form.
    QString stored_path_of(const QString& arg) const;

    // One reconcile run of the library root, as the window runs it, then the portable-move
    // mark; progress is drawn when asked or when standard error is a terminal. Stale rows that
    // are most of the library are kept unless allowed (and the user is told). Stops between
    // files once stop is requested.
    ReconcileSummary reconcile(bool quiet, bool force_progress = false,
                               bool allow_mass_removal = false, StopToken stop = {});

private:
    // Moves that an earlier command or the window left half done are finished first, so the
    // store agrees with the disk before this command looks at it.
    void finish_interrupted_moves();

    AppContext ctx_;
    bool root_resolved_ = false;
    bool read_only_ = false;
};
