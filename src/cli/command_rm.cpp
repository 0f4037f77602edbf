/*
 * Moves the given paths one by one into the recycle folder and reports how many went and how many
 * did not. A path that is missing or throws is reported and counted, and the loop goes on to the
 * next. All of them share one recorder, which makes the whole command a single undo step.
 */
#include "app/library_layout.h"
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "fileops/track_recycler.h"
#include "fileops/undo_recorder.h"
#include "store/store_messages.h"

#include <QDir>
#include <QFileInfo>

int command_rm(CliEnvironment& env, const QStringList& args) {
    CommandParser p(
        QStringLiteral("rm"),
        QStringLiteral("Move tracks into the recycle folder beside the library root "
                       "(keeping their path below the root) and drop them from the store."),
        QStringLiteral("PATH..."));
    if (auto done = p.parse(args, 1)) {
        return *done;
    }
    if (!env.require_root(QStringLiteral("rm"))) {
        return cli::SOME_FAILED;
    }
    // Called for their effect on the environment, ahead of the recycler and the recorder that are
    // built on its context.
    env.db();
    env.fileops();
    const TrackRecycler recycler(env.ctx());
    // One step of the history for the whole command.
    UndoRecorder recorder(env.ctx(), QStringLiteral("Delete"));
    int moved = 0;
    int failed = 0;
    for (const QString& arg : p.positionalArguments()) {
        // The recycler gets the stored form; the absolute one serves the existence check and the
        // messages.
        const QString stored = env.stored_path_of(arg);
        const QString abs = env.ctx().to_abs(stored);
        if (!QFileInfo::exists(abs)) {
            cli::err(QStringLiteral("bramble-cli rm: %1: no such file").arg(abs));
            ++failed;
            continue;
        }
        try {
            recycler.recycle({stored}, &recorder);
            // Reached only if recycle() did not throw, so an argument is counted once: three paths
            // with one missing give 2 moved, 1 failed and SOME_FAILED.
            ++moved;
        } catch (const std::exception&) {
            cli::err(QStringLiteral("bramble-cli rm: %1: %2")
                         .arg(abs, failure_in_words(std::current_exception())));
            ++failed;
        }
    }
    cli::out(QStringLiteral("Moved %1 item(s) to %2")
                 .arg(moved)
                 .arg(QDir::toNativeSeparators(recycle_dir(env.root()))));
    if (failed > 0) {
        cli::out(QStringLiteral("Failed: %1").arg(failed));
    }
    return failed > 0 ? cli::SOME_FAILED : cli::OK;
}
