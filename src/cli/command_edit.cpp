/*
 * Carries out the edit and rename commands, which change library files and then bring the store
 * into line. Both parse their arguments, require a library root, open the store and the file
 * operations, and turn the paths typed into stored paths before anything is changed. The change
 * itself is left to BatchEditor or TrackRenamer, and reconcile_quietly() follows it. A change that
 * went through only in part, or a reconcile that failed, ends with SOME_FAILED although files may
 * have changed.
 */
#include "app/diagnostics.h"
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "cli/interrupt_stop.h"
#include "fileops/batch_editor.h"
#include "fileops/track_renamer.h"
#include "reconcile/summary_text.h"
#include "store/store_messages.h"

#include <QDir>

namespace {

// The reconcile that makes the store follow a change; its failure is told on stderr.
bool reconcile_quietly(CliEnvironment& env) {
    // Success prints nothing here, so the caller's own result is all the user sees.
    const ReconcileSummary summary = env.reconcile(true);
    if (summary.failed()) {
        cli::err(reconcile_summary_text(summary));
    }
    return !summary.failed();
}

} // namespace

int command_edit(CliEnvironment& env, const QStringList& args) {
    CommandParser p(QStringLiteral("edit"),
                    QStringLiteral("Set album, genre, artist or composer of tracks; files move to "
                                   "keep the library layout. Fields not given keep their values."),
                    QStringLiteral("PATH..."));
    for (const char* name : {"album", "genre", "artist", "composer"}) {
        p.addOption({QString::fromLatin1(name),
                     QStringLiteral("Set the %1.").arg(QString::fromLatin1(name)),
                     QStringLiteral("TEXT")});
    }
    // At least one path, with no upper limit.
    if (auto done = p.parse(args, 1)) {
        return *done;
    }
    BatchFields edits;
    // A field whose option is absent stays unset and keeps its value in the files; an option given
    // with empty text still sets the field, to an empty string.
    auto take = [&](const char* name, std::optional<QString>& field) {
        if (p.isSet(QString::fromLatin1(name))) {
            field = p.value(QString::fromLatin1(name));
        }
    };
    take("album", edits.album);
    take("genre", edits.genre);
    take("artist", edits.artist);
    take("composer", edits.composer);
    if (edits == BatchFields{}) {
        cli::err(QStringLiteral(
            "bramble-cli edit: give at least one of --album, --genre, --artist, --composer"));
        return cli::USAGE;
    }
    if (!env.require_root(QStringLiteral("edit"))) {
        return cli::SOME_FAILED;
    }
    // Called for their effect, ahead of the change: an exception from either leaves the command
    // before a file is touched.
    env.db();
    env.fileops();
    QStringList paths;
    for (const QString& arg : p.positionalArguments()) {
        paths << env.stored_path_of(arg);
    }
    BatchEditor::Counts counts;
    {
        // The block ends the progress line and the interrupt handling before the reconcile starts
        // and the summary is printed.
        const InterruptStop interrupt;
        cli::Progress progress;
        counts = BatchEditor(env.ctx()).apply(
            paths, edits,
            [&](int done, int total, const QString& name) { progress.update(done, total, name); },
            interrupt.token());
    }
    // The store follows the edit, as after the window's edits; not after a stop (the next
    // reconcile does it), nor when the store could not be written (it would wait as long).
    const bool reconciled = counts.cancelled || counts.not_done > 0 || reconcile_quietly(env);
    cli::out(BatchEditor::summary_text(counts));
    // reconciled is also true when the reconcile was passed over, but then cancelled or not_done
    // already makes this a failure.
    const bool failed = counts.cancelled || counts.not_done > 0 || counts.errors > 0 ||
                        counts.skipped_corrupt > 0 || counts.skipped_too_long > 0 || !reconciled;
    return failed ? cli::SOME_FAILED : cli::OK;
}

int command_rename(CliEnvironment& env, const QStringList& args) {
    CommandParser p(QStringLiteral("rename"),
                    QStringLiteral("Give a track a new name: its file name (the extension stays) "
                                   "and its title tag."),
                    QStringLiteral("PATH NEW-NAME"));
    if (auto done = p.parse(args, 2, 2)) {
        return *done;
    }
    if (!env.require_root(QStringLiteral("rename"))) {
        return cli::SOME_FAILED;
    }
    env.db();
    env.fileops();
    // parse() let exactly two arguments through, so both positions exist.
    const QString stored = env.stored_path_of(p.positionalArguments().at(0));
    const QString name = p.positionalArguments().at(1);
    try {
        const TrackRenamer::Result result = TrackRenamer(env.ctx()).rename(stored, name);
        const bool reconciled = reconcile_quietly(env);
        // The new path is printed before the tag check because the file has its new name even when
        // the tags could not be written.
        cli::out(QDir::toNativeSeparators(result.new_path));
        if (!result.tags_written) {
            cli::err(
                QStringLiteral("bramble-cli rename: %1: renamed, but its tags could not be written")
                    .arg(result.new_path));
            return cli::SOME_FAILED;
        }
        return reconciled ? cli::OK : cli::SOME_FAILED;
    } catch (const std::exception& e) {
        // The log gets the full diagnostic, standard error the short wording. current_exception()
        // has an exception to give only inside this handler.
        env.ctx().log_error(QStringLiteral("RENAME"),
                            env.ctx().to_abs(stored) + QLatin1Char('\n') + full_diagnostic_text(e));
        cli::err(QStringLiteral("bramble-cli rename: %1: %2")
                     .arg(env.ctx().to_abs(stored), failure_in_words(std::current_exception())));
        return cli::SOME_FAILED;
    }
}
