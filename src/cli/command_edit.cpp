#include "app/diagnostics.h"
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "fileops/batch_editor.h"
#include "fileops/track_renamer.h"

#include <QDir>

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
    if (auto done = p.parse(args, 1)) {
        return *done;
    }
    BatchFields edits;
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
    env.db();
    env.fileops();
    QStringList paths;
    for (const QString& arg : p.positionalArguments()) {
        paths << env.stored_path_of(arg);
    }
    BatchEditor::Counts counts;
    {
        cli::Progress progress;
        counts = BatchEditor(env.ctx()).apply(
            paths, edits,
            [&](int done, int total, const QString& name) { progress.update(done, total, name); });
    }
    env.reconcile(true); // the store follows the edit, as after the window's edits
    cli::out(BatchEditor::summary_text(counts));
    const bool failed =
        counts.errors > 0 || counts.skipped_corrupt > 0 || counts.skipped_too_long > 0;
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
    env.db();
    env.fileops();
    const QString stored = env.stored_path_of(p.positionalArguments().at(0));
    const QString name = p.positionalArguments().at(1);
    try {
        const TrackRenamer::Result result = TrackRenamer(env.ctx()).rename(stored, name);
        env.reconcile(true);
        cli::out(QDir::toNativeSeparators(result.new_path));
        if (!result.tags_written) {
            cli::err(
                QStringLiteral("bramble-cli rename: %1: renamed, but its tags could not be written")
                    .arg(result.new_path));
            return cli::SOME_FAILED;
        }
        return cli::OK;
    } catch (const std::exception& e) {
        env.ctx()._log_error(QStringLiteral("RENAME"), env.ctx()._to_abs(stored) +
                                                           QLatin1Char('\n') +
                                                           full_diagnostic_text(e));
        cli::err(QStringLiteral("bramble-cli rename: %1: %2")
                     .arg(env.ctx()._to_abs(stored), failure_message(e)));
        return cli::SOME_FAILED;
    }
}
