// bramble-cli: the library from the command line, on the same application folder, store,
// settings and error log as the window.
#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/ffmpeg_locator.h"
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "store/library_db.h"
#include "store/store_backup.h"
#include "store/store_messages.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace {

// Kept in step by hand with the command map in main: a command added there is not listed here by
// itself. It is converted with fromLatin1, so characters outside Latin-1 would come out wrong.
const char* const USAGE_TEXT =
    "Usage: bramble-cli <command> [options]\n"
    "\n"
    "Commands:\n"
    "  reconcile                 bring the library store in line with the disk\n"
    "  plan SOURCE               show the import plan of a folder\n"
    "  import SOURCE             show the plan; with --yes copy the files into the library\n"
    "  ls                        list the library as the window's tree shows it\n"
    "  edit PATH...              set album, genre, artist or composer of tracks\n"
    "  rename PATH NEW-NAME      rename a track's file and title\n"
    "  rm PATH...                move tracks to the recycle folder\n"
    "  playlist ...              list, create, delete, add, remove, export playlists\n"
    "  tags FILE                 read the five tags of a file, or write them\n"
    "  restore-store [BACKUP]    put back a backup of the library database\n"
    "  undo                      take back the newest recorded change\n"
    "  redo                      make the change the last undo took back again\n"
    "  history                   list the recorded changes\n"
    "\n"
    "Run 'bramble-cli <command> --help' for a command's options.\n"
    "Exit status: 0 all went well, 1 some items failed, 2 usage or set-up error.";

using Command = std::function<int(CliEnvironment&, const QStringList&)>;

// Turns whatever a command throws into a message and an exit status. The environment is built
// inside the try, so set-up failures are caught as well, and it lives until the command has
// returned. args must not be empty, as every message names args[0]; main sees to that.
int run_command(const Command& command, const QStringList& args) {
    try {
        CliEnvironment env(exe_dir());
        return command(env, args);
    } catch (const SqliteError& e) {
        // The two store errors have handlers of their own ahead of the catch-all, so they get a
        // plain message and SOME_FAILED.
        cli::err(QStringLiteral("bramble-cli %1: %2").arg(args[0], store_failure_text(e)));
        return cli::SOME_FAILED;
    } catch (const StoreTooNew& e) {
        cli::err(QStringLiteral("bramble-cli %1: %2 %3")
                     .arg(args[0], QString::fromUtf8(e.what()),
                          QString::fromLatin1(RESTORE_STORE_HINT)));
        return cli::SOME_FAILED;
    } catch (...) {
        cli::err(QStringLiteral("bramble-cli %1: failed").arg(args[0]));
        // The short line above names the command; the details of an exception of unknown type
        // follow here. Its status is USAGE, the one the help text also gives for set-up errors.
        report_to_stderr(QStringLiteral("bramble-cli ") + args[0], std::current_exception());
        return cli::USAGE;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    publish_ffmpeg_environment(ffmpeg_guess_path());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bramble-cli"));
    // The first argument is the program itself. Without it, 'bramble-cli rm a.mp3' gives {"rm",
    // "a.mp3"}, with the subcommand at args[0] as the commands expect.
    const QStringList args = app.arguments().mid(1);
    // The empty test comes first because the others read args[0]. Help that was asked for goes to
    // standard output with OK; a call without arguments gets the same text on standard error with
    // USAGE.
    if (args.isEmpty() || args[0] == QStringLiteral("--help") || args[0] == QStringLiteral("-h") ||
        args[0] == QStringLiteral("help")) {
        (args.isEmpty() ? cli::err : cli::out)(QString::fromLatin1(USAGE_TEXT));
        return args.isEmpty() ? cli::USAGE : cli::OK;
    }
    const std::map<QString, Command> commands = {
        {QStringLiteral("reconcile"), command_reconcile},
        {QStringLiteral("plan"), command_plan},
        {QStringLiteral("import"), command_import},
        {QStringLiteral("ls"), command_ls},
        {QStringLiteral("edit"), command_edit},
        {QStringLiteral("rename"), command_rename},
        {QStringLiteral("rm"), command_rm},
        {QStringLiteral("playlist"), command_playlist},
        {QStringLiteral("tags"), command_tags},
        {QStringLiteral("restore-store"), command_restore_store},
        {QStringLiteral("undo"), command_undo},
        {QStringLiteral("redo"), command_redo},
        {QStringLiteral("history"), command_history},
    };
    // Names are matched whole and with case, so neither 'RM' nor a shortened 'hist' finds a
    // command.
    const auto it = commands.find(args[0]);
    if (it == commands.end()) {
        // The name is filled in before the usage text is joined on, so arg() does not search that
        // text for place markers.
        cli::err(QStringLiteral("bramble-cli: unknown command '%1'\n\n").arg(args[0]) +
                 QString::fromLatin1(USAGE_TEXT));
        return cli::USAGE;
    }
    const int status = run_command(it->second, args);
    // What was printed must have reached its place: output lost to a full disk is a failure.
    errno = 0;
    // The flush reports only what was still in the buffer. A write that failed earlier, while the
    // command ran, shows up in ferror() below, so both are asked.
    const bool flushed = std::fflush(stdout) == 0;
    // Saved at once, since later calls may change errno. It was cleared before the flush, so 0
    // here means the flush left no reason, and the message then ends without one.
    const int error = errno;
    if (!flushed || std::ferror(stdout)) {
        cli::err(QStringLiteral("bramble-cli %1: its output could not be written%2")
                     .arg(args[0], error ? QStringLiteral(": ") +
                                               QString::fromLocal8Bit(std::strerror(error))
                                         : QString()));
        // Lost output turns OK into SOME_FAILED, but a command that had already failed keeps its
        // own status, so USAGE stays USAGE.
        return status == cli::OK ? cli::SOME_FAILED : status;
    }
    return status;
}
