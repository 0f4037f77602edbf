/*
 * Serves undo, redo and history. The first two share one function, which lets UndoRunner do the
 * work and then reconciles the store with the files if the root is available. The history listing
 * changes no track: it opens UndoHistory, prints the steps newest first and marks the ones that
 * undo and redo would take next.
 */
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "context/startup_failure.h"
#include "fileops/store_write_lock.h"
#include "fileops/undo_runner.h"
#include "reconcile/summary_text.h"
#include "store/store_messages.h"
#include "store/undo_history.h"

#include <QFileInfo>

namespace {

// Gives OK only when the step was carried out completely and the reconcile after it did not fail.
// An empty history is reported as SOME_FAILED.
int undo_or_redo(CliEnvironment& env, const QStringList& args, bool undo) {
    const QString name = undo ? QStringLiteral("undo") : QStringLiteral("redo");
    CommandParser p(name,
                    undo ? QStringLiteral("Take back the newest change still in the history: "
                                          "files, tags, rows and playlists as they were.")
                         : QStringLiteral("Make the change the last undo took back again."),
                    QString());
    if (auto done = p.parse(args, 0, 0)) {
        return *done;
    }
    // These calls stand outside the try below, so a store that cannot be opened goes to the caller
    // as an exception, and run_command in main words it.
    env.db();
    env.root();
    // The file service is asked for only with a usable root; without one the runner is still
    // tried.
    if (env.ctx().root_available()) {
        env.fileops();
    }
    UndoRunner runner(env.ctx());
    try {
        const std::optional<UndoRunner::Result> result = undo ? runner.undo() : runner.redo();
        // No result means there was no step to take, which is different from a result that is not
        // complete.
        if (!result) {
            cli::err(undo ? QStringLiteral("Nothing to undo.")
                          : QStringLiteral("Nothing to redo."));
            return cli::SOME_FAILED;
        }
        // Printed before the reconcile, so the user learns what was done even if the reconcile
        // throws.
        cli::out(UndoRunner::result_text(*result, undo));
        // As after the operation itself, the store reads the files that changed again.
        bool reconciled = true;
        // Without a root the reconcile is skipped and reconciled stays true, so the exit status
        // then depends on the step alone.
        if (env.ctx().root_available()) {
            const ReconcileSummary summary = env.reconcile(true);
            if (summary.failed()) {
                cli::err(reconcile_summary_text(summary));
                reconciled = false;
            }
        }
        return result->complete() && reconciled ? cli::OK : cli::SOME_FAILED;
    } catch (const std::exception&) {
        cli::err(QStringLiteral("bramble-cli %1: %2")
                     .arg(name, failure_in_words(std::current_exception())));
        return cli::SOME_FAILED;
    }
}

int list_history(CliEnvironment& env) {
    const QString app_dir = env.ctx().app_dir;
    // Only looked at where nothing can be written or nothing was recorded yet; otherwise
    // opened as every change opens it, so a damaged one is moved aside and the user told.
    const bool look =
        !QFileInfo::exists(UndoHistory::file_path(app_dir)) || !folder_is_writable(app_dir);
    UndoHistory history = look ? UndoHistory::look(app_dir) : UndoHistory(app_dir);
    // A notice goes both to the error log and to the user, and the listing goes on with what the
    // history holds.
    if (const QString notice = history.set_aside_notice(); !notice.isEmpty()) {
        env.ctx().log_error(QStringLiteral("UNDO_HISTORY"), notice);
        cli::err(notice);
    }
    const std::vector<UndoHistory::Step> steps = history.steps();
    if (steps.empty()) {
        cli::out(QStringLiteral("No changes recorded."));
        return cli::OK;
    }
    // Both are optional: either end of the history may have no step to offer.
    const std::optional<UndoHistory::Step> next_undo = history.next_undo();
    const std::optional<UndoHistory::Step> next_redo = history.next_redo();
    std::vector<QStringList> rows;
    // Walked backwards because the steps come oldest first and the listing promises the newest
    // first.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        QString next;
        // Matched by id. With steps 1, 2 and 3, if next_undo is 2 and next_redo is 3, the rows
        // read 3 "next redo", 2 "next undo" and 1 with an empty last column.
        if (next_undo && next_undo->id == it->id) {
            next = QStringLiteral("next undo");
        } else if (next_redo && next_redo->id == it->id) {
            next = QStringLiteral("next redo");
        }
        rows.push_back({QString::number(it->id),
                        it->made_at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), it->label,
                        QString::number(it->items), UndoHistory::state_text(it->state), next});
    }
    cli::print_table({QStringLiteral("ID"), QStringLiteral("WHEN"), QStringLiteral("CHANGE"),
                      QStringLiteral("ITEMS"), QStringLiteral("STATE"), QString()},
                     rows);
    return cli::OK;
}

} // namespace

int command_undo(CliEnvironment& env, const QStringList& args) {
    return undo_or_redo(env, args, true);
}

int command_redo(CliEnvironment& env, const QStringList& args) {
    return undo_or_redo(env, args, false);
}

int command_history(CliEnvironment& env, const QStringList& args) {
    CommandParser p(QStringLiteral("history"),
                    QStringLiteral("List the recorded changes, newest first, with what undo and "
                                   "redo would do next."),
                    QString());
    if (auto done = p.parse(args, 0, 0)) {
        return *done;
    }
    // Failures to open or read the history end here in words, as SOME_FAILED.
    try {
        return list_history(env);
    } catch (const std::exception&) {
        cli::err(QStringLiteral("bramble-cli history: %1")
                     .arg(failure_in_words(std::current_exception())));
        return cli::SOME_FAILED;
    }
}
