/*
 * Runs the playlist actions, chosen by the first argument, against the store and the mirror files.
 * command_playlist() is a chain of branches that each test the action and its number of arguments,
 * and their order matters: list needs no name, import takes a file, create needs a name not yet
 * looked up, and the rest share one playlist found by name. The store changes first and the mirror
 * file follows. When only the file fails, the store change stands, and the command says so and
 * ends with SOME_FAILED.
 */
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"
#include "fileops/playlist_import.h"
#include "playlists/mirror_file.h"
#include "playlists/playlist_name_error.h"
#include "playlists/playlist_ops.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

namespace {

// Compares names exactly, including case, so the caller passes the normalised form. Gives nullopt
// when no playlist has the name.
std::optional<PlaylistInfo> find_playlist(PlaylistOps& ops, const QString& name) {
    for (const PlaylistInfo& info : ops.list_playlists()) {
        if (info.name == name) {
            return info;
        }
    }
    return std::nullopt;
}

int no_such_playlist(const QString& name) {
    cli::err(QStringLiteral("bramble-cli playlist: no playlist named '%1'").arg(name));
    return cli::SOME_FAILED;
}

// Writes the mirror file after a store change that stands either way; a failure makes the
// command a partial success, told as "{done}; its file could not be written: {reason}".
int export_after(PlaylistOps& ops, const PlaylistInfo& info, const QString& done) {
    try {
        // Only a mirror failure is turned into a status; any other exception goes on to the
        // caller.
        ops.export_playlist_m3u8(info.id, info.name);
    } catch (const MirrorWriteError& e) {
        cli::err(QStringLiteral("bramble-cli playlist: %1; its file could not be written: %2")
                     .arg(done, QString::fromUtf8(e.what())));
        return cli::SOME_FAILED;
    }
    return cli::OK;
}

// Makes a playlist from a file. typed is the name given on the command line, or empty when there
// was none.
int import_file(CliEnvironment& env, const QString& file, const QString& typed) {
    if (!env.require_root(QStringLiteral("playlist"))) {
        return cli::SOME_FAILED;
    }
    PlaylistImport importer(env.db(), env.ctx().paths, env.root());
    PlaylistImport::Imported done;
    try {
        // The path is made absolute against the current directory first. An unreadable list or a
        // refused name ends the command with the reason.
        done = importer.import_file(QFileInfo(file).absoluteFilePath(), typed);
    } catch (const M3uReadError& e) {
        cli::err(QStringLiteral("bramble-cli playlist: %1").arg(QString::fromUtf8(e.what())));
        return cli::SOME_FAILED;
    } catch (const PlaylistNameError& e) {
        cli::err(QStringLiteral("bramble-cli playlist: %1").arg(QString::fromUtf8(e.what())));
        return cli::SOME_FAILED;
    }
    cli::out(PlaylistImport::imported_text(done));
    // The playlist exists by now, which is why the result is printed first and this failure is
    // told after it.
    if (!done.mirror_failure.isEmpty()) {
        cli::err(QStringLiteral("bramble-cli playlist: Playlist imported; its file could not be "
                                "written: %1")
                     .arg(done.mirror_failure));
        return cli::SOME_FAILED;
    }
    return cli::OK;
}

} // namespace

int command_playlist(CliEnvironment& env, const QStringList& args) {
    CommandParser p(
        QStringLiteral("playlist"),
        QStringLiteral("Playlists and their .m3u8 mirror files:\n"
                       "  list                      every playlist with its number of tracks\n"
                       "  create NAME               a new, empty playlist\n"
                       "  delete NAME               the playlist and its mirror file\n"
                       "  add NAME PATH...          append tracks (stored or file paths)\n"
                       "  remove NAME POSITION...   remove entries by position (from 1)\n"
                       "  remove-missing NAME       remove the entries whose files are gone\n"
                       "  export NAME               write the mirror file again\n"
                       "  show NAME                 the playlist's entries in order\n"
                       "  import FILE [NAME]        a new playlist of the tracks an .m3u or\n"
                       "                            .m3u8 file lists (NAME: the file's name)"),
        QStringLiteral("ACTION [NAME] [ARGS...]"));
    p.addOption({QStringLiteral("json"), QStringLiteral("Print JSON (list, show).")});
    if (auto done = p.parse(args, 1)) {
        return *done;
    }
    const QStringList pos = p.positionalArguments();
    const QString action = pos[0];
    const bool json = p.isSet(QStringLiteral("json"));
    // Has to come before env.db() is called for PlaylistOps below; only the two actions that just
    // read qualify.
    if (action == QStringLiteral("list") || action == QStringLiteral("show")) {
        env.set_read_only();
    }
    PlaylistOps ops(env.db(), env.ctx().paths, env.root());

    if (action == QStringLiteral("list") && pos.size() == 1) {
        // Both forms are filled in the same loop and only one of them is printed.
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        std::vector<QStringList> rows;
        for (const PlaylistInfo& info : ops.list_playlists()) {
            const auto entries = ops.playlist_entries(info.id);
            j.push_back({{"name", cli::utf8(info.name)}, {"tracks", entries.size()}});
            rows.push_back({info.name, QString::number(entries.size())});
        }
        json ? cli::print_json(j) : cli::print_table({"Name", "Tracks"}, rows);
        return cli::OK;
    }
    // Every action from here on reads pos[1].
    if (pos.size() < 2) {
        cli::err(QStringLiteral("bramble-cli playlist: '%1' needs a playlist name (see --help)")
                     .arg(action));
        return cli::USAGE;
    }
    // Handled before the name is normalised, because pos[1] is a file path here and not a playlist
    // name.
    if (action == QStringLiteral("import") && pos.size() <= 3) {
        return import_file(env, pos[1], pos.size() == 3 ? pos[2] : QString());
    }
    // Every action finds the playlist by the name as create stored it.
    const QString name = PlaylistOps::normalised_name(pos[1]);
    // Comes before the lookup, which would turn away a name that does not exist yet.
    if (action == QStringLiteral("create") && pos.size() == 2) {
        qint64 pid = 0;
        try {
            pid = ops.create_playlist(name);
        } catch (const PlaylistNameError& e) {
            cli::err(QStringLiteral("bramble-cli playlist: %1").arg(QString::fromUtf8(e.what())));
            return cli::SOME_FAILED;
        }
        // The playlist is in the store whatever the status says, so the line below is printed in
        // both cases.
        const int status = export_after(ops, {pid, name}, QStringLiteral("Playlist created"));
        cli::out(QStringLiteral("Created playlist '%1'").arg(name));
        return status;
    }
    // The actions below work on an existing playlist and use its id.
    const auto info = find_playlist(ops, name);
    if (!info) {
        return no_such_playlist(name);
    }
    if (action == QStringLiteral("delete") && pos.size() == 2) {
        ops.delete_playlist(info->id);
        cli::out(QStringLiteral("Deleted playlist '%1'").arg(name));
        return cli::OK;
    }
    if (action == QStringLiteral("export") && pos.size() == 2) {
        // Export alters nothing in the store, so a failure reads "Nothing changed; its file could
        // not be written". The path is printed only when the file was written.
        const int status = export_after(ops, *info, QStringLiteral("Nothing changed"));
        if (status == cli::OK) {
            cli::out(QDir::toNativeSeparators(ops.mirror_path(info->id, info->name)));
        }
        return status;
    }
    if (action == QStringLiteral("show") && pos.size() == 2) {
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        std::vector<QStringList> rows;
        for (const PlaylistEntry& e : ops.playlist_entries(info->id)) {
            // JSON gives the missing state as a field and leaves the title as it is; the table
            // adds it to the title text.
            j.push_back({{"position", e.position},
                         {"title", cli::utf8(e.title)},
                         {"artist", cli::utf8(e.artist)},
                         {"album", cli::utf8(e.album)},
                         {"path", cli::utf8(e.path)},
                         {"missing", e.missing}});
            // A missing entry's track has left the library; what is shown is what was known.
            rows.push_back({QString::number(e.position),
                            e.missing ? e.title + QStringLiteral(" (missing)") : e.title, e.artist,
                            e.album, e.path});
        }
        json ? cli::print_json(j)
             : cli::print_table({"#", "Title", "Artist", "Album", "Path"}, rows);
        return cli::OK;
    }
    if (action == QStringLiteral("add") && pos.size() >= 3) {
        QStringList paths;
        // mid(2) drops the action and the playlist name: "add Mix a.mp3 b.mp3" has four arguments
        // and leaves two paths.
        for (const QString& arg : pos.mid(2)) {
            paths << env.stored_path_of(arg);
        }
        const PlaylistOps::AddResult result = ops.add_paths(info->id, paths);
        const QString done =
            QStringLiteral("Added %1 track(s) to '%2'").arg(result.added).arg(info->name);
        // The file is written again even when no track was added.
        const int status = export_after(ops, *info, done);
        cli::out(done);
        // A track that is already there is only mentioned and does not affect the status.
        if (result.already_there > 0) {
            cli::out(
                QStringLiteral("%1 track(s) already in the playlist").arg(result.already_there));
        }
        // Paths the library does not have make the command fail even if the others were added and
        // the file was written: of three paths with one unknown, the other two are still dealt
        // with.
        if (result.not_in_library > 0) {
            cli::err(QStringLiteral("bramble-cli playlist: %1 path(s) not in the library")
                         .arg(result.not_in_library));
            return cli::SOME_FAILED;
        }
        return status;
    }
    if (action == QStringLiteral("remove") && pos.size() >= 3) {
        QList<qint64> positions;
        // All positions are checked before anything is removed, so one bad argument leaves the
        // playlist as it was.
        for (const QString& arg : pos.mid(2)) {
            bool ok = false;
            const qint64 n = arg.toLongLong(&ok);
            // toLongLong() clears ok for text and for numbers too large for 64 bits; 0 is refused
            // because positions start at 1.
            if (!ok || n < 1) {
                cli::err(QStringLiteral("bramble-cli playlist: '%1' is not a position").arg(arg));
                return cli::USAGE;
            }
            positions << n;
        }
        // The positions are turned into ids in one go, before the first removal. "remove Mix 2 3"
        // so takes the entries shown as 2 and 3, not one that moved up meanwhile.
        const QList<qint64> ids = ops.entry_ids_at_positions(info->id, positions);
        // Counted from the ids found, because remove_entries() returns no count when it throws.
        int removed = static_cast<int>(ids.size());
        const QString done =
            QStringLiteral("Removed %1 entr(ies) from '%2'").arg(removed).arg(info->name);
        try {
            removed = ops.remove_entries(info->id, info->name, ids);
        } catch (const MirrorWriteError& e) {
            // The entries are gone although the file failed, so the removal is reported as done as
            // well.
            cli::out(done);
            cli::err(QStringLiteral("bramble-cli playlist: %1; its file could not be written: %2")
                         .arg(done, QString::fromUtf8(e.what())));
            return cli::SOME_FAILED;
        }
        cli::out(done);
        // A position past the end yields no id: with 3 positions asked for and 2 entries removed
        // the status is SOME_FAILED, and the 2 stay removed.
        return removed < positions.size() ? cli::SOME_FAILED : cli::OK;
    }
    if (action == QStringLiteral("remove-missing") && pos.size() == 2) {
        int removed = 0;
        try {
            // If writing the file fails, the count is lost with the exception, so that message
            // names no number.
            removed = ops.remove_missing_entries(info->id, info->name);
        } catch (const MirrorWriteError& e) {
            cli::err(QStringLiteral("bramble-cli playlist: Missing entries removed; its file "
                                    "could not be written: %1")
                         .arg(QString::fromUtf8(e.what())));
            return cli::SOME_FAILED;
        }
        cli::out(PlaylistOps::missing_removed_text(removed, info->name));
        return cli::OK;
    }
    // Reached by an unknown action and by a known one with the wrong number of arguments, as each
    // branch tests both.
    cli::err(
        QStringLiteral("bramble-cli playlist: unknown action or wrong arguments (see --help)"));
    return cli::USAGE;
}
