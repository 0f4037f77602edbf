/*
 * Puts a backup of the library database in place of the current one, or lists the backups. A
 * restore goes through three gates in order: a backup that passes its check is chosen, the current
 * store must be absent, damaged or overridden with --force, and only then is the file replaced. Up
 * to that point each refusal returns with nothing changed. After the restore, playlists are read
 * back from their files, and the user is pointed to reconcile for the rest.
 */
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "fileops/playlist_import.h"
#include "store/store_backup.h"
#include "store/store_messages.h"

#include <QDir>
#include <QFileInfo>

namespace {

// In Qt's format letters MM is the month and mm the minute, and HH without an AM/PM mark counts 24
// hours.
QString when(const QString& backup) {
    return StoreBackup::made_at(backup).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Checks every backup as it lists it, so the last column tells how the file is now. check()
// answers with the problem in words, and an empty answer means usable.
void print_list(const StoreBackup& backups) {
    std::vector<QStringList> rows;
    for (const QString& backup : backups.list()) {
        const QString problem = StoreBackup::check(backup);
        rows.push_back(
            {QFileInfo(backup).fileName(), when(backup),
             problem.isEmpty() ? QStringLiteral("yes") : QStringLiteral("no: ") + problem});
    }
    cli::print_table({"Backup", "Made", "Usable"}, rows);
}

// The backup named on the command line: a path, or a name in the backups folder.
QString named_backup(const StoreBackup& backups, const QString& arg) {
    const QFileInfo given(arg);
    // A file found from the current directory wins over one of the same name in the backups
    // folder. An absolute path is kept even when nothing is there, so the later error names what
    // was typed. A bare name not found here, say a.sqlite3, becomes a.sqlite3 inside the backups
    // folder.
    if (given.exists() || QDir::isAbsolutePath(arg)) {
        return given.absoluteFilePath();
    }
    return QDir(backups.folder()).filePath(arg);
}

} // namespace

int command_restore_store(CliEnvironment& env, const QStringList& args) {
    CommandParser p(
        QStringLiteral("restore-store"),
        QStringLiteral("Put a backup of the library database in place of library.sqlite3: BACKUP "
                       "(a file, or a name in the backups folder), or else the newest backup "
                       "that opens and passes its integrity check. The file it replaces is kept "
                       "beside it as library.sqlite3.bad-<date and time>. Close Bramble first."),
        QStringLiteral("[BACKUP]"));
    p.addOption({QStringLiteral("list"), QStringLiteral("List the backups; changes nothing.")});
    p.addOption({QStringLiteral("force"),
                 QStringLiteral("Restore even when the library database opens and passes its "
                                "integrity check (the changes made since the backup are lost).")});
    if (auto done = p.parse(args, 0, 1)) {
        return *done;
    }
    env.set_read_only();
    const QString command = QStringLiteral("bramble-cli restore-store");
    StoreBackup backups(env.ctx().app_dir, env.ctx().error_log);
    if (p.isSet(QStringLiteral("list"))) {
        print_list(backups);
        return cli::OK;
    }

    QString backup;
    if (!p.positionalArguments().isEmpty()) {
        backup = named_backup(backups, p.positionalArguments().front());
        // A backup the user named is used or refused; no other one is tried in its place.
        if (const QString problem = StoreBackup::check(backup); !problem.isEmpty()) {
            cli::err(QStringLiteral("%1: %2 cannot be used: %3; nothing was changed.")
                         .arg(command, QDir::toNativeSeparators(backup), problem));
            return cli::SOME_FAILED;
        }
    } else {
        // The first candidate that passes is taken, so the promise of the newest usable backup
        // rests on list() giving the newest first.
        for (const QString& candidate : backups.list()) {
            const QString problem = StoreBackup::check(candidate);
            if (problem.isEmpty()) {
                backup = candidate;
                break;
            }
            // Each newer backup that is skipped is named with its reason, so the user can see why
            // an older one was restored.
            cli::err(QStringLiteral("Passed over %1: %2.")
                         .arg(QFileInfo(candidate).fileName(), problem));
        }
        if (backup.isEmpty()) {
            cli::err(QStringLiteral("%1: no backup in %2 opens and passes its integrity check; "
                                    "nothing was changed.")
                         .arg(command, QDir::toNativeSeparators(backups.folder())));
            return cli::SOME_FAILED;
        }
    }

    const QString store = backups.store_path();
    // Refuses only when all three hold: no --force, a store file in place, and that file passing
    // its check. A missing or damaged store is therefore replaced without --force.
    if (!p.isSet(QStringLiteral("force")) && QFileInfo::exists(store) &&
        StoreBackup::check(store).isEmpty()) {
        cli::err(QStringLiteral("%1: the library database %2 opens and passes its integrity "
                                "check; nothing was changed. Restoring would lose the changes "
                                "made since the backup: run again with --force to restore "
                                "anyway (the current file is kept).")
                     .arg(command, QDir::toNativeSeparators(store)));
        return cli::SOME_FAILED;
    }
    StoreBackup::Restored restored;
    try {
        restored = backups.restore(backup);
    } catch (...) {
        cli::err(QStringLiteral("%1: %2; nothing was changed.")
                     .arg(command, failure_in_words(std::current_exception())));
        return cli::SOME_FAILED;
    }
    cli::out(QStringLiteral("Restored the library database from %1 (made %2).")
                 .arg(QDir::toNativeSeparators(restored.backup), when(restored.backup)));
    // With nothing set aside there is no file to name, so the line is left out.
    if (!restored.kept_aside.isEmpty()) {
        cli::out(QStringLiteral("The file it replaced is kept as %1.")
                     .arg(QDir::toNativeSeparators(restored.kept_aside)));
    }
    // The playlists changed or made since the backup live on in their files.
    const QString read_back =
        PlaylistImport::read_back_text(PlaylistImport::read_back_after_restore(
            env.ctx().app_dir, StoreBackup::made_at(restored.backup)));
    // An empty text means there is nothing to tell about the playlists.
    if (!read_back.isEmpty()) {
        cli::out(read_back);
    }
    cli::out(QStringLiteral("Run 'bramble-cli reconcile' to bring it in line with the library "
                            "folder."));
    return cli::OK;
}
