/*
 * Turns the lines of playlist files into playlists of the store. track_of() settles one line and
 * match() a whole file; import_file() and read_back_mirrors() both build on them. An import makes
 * a new playlist and only lists the lines it could not match, while a read-back sets known
 * playlists to what their files say and keeps unmatched paths as missing entries.
 * read_back_after_restore() first finds the root, opens the store and converts its old paths, then
 * runs the read-back.
 */
#include "fileops/playlist_import.h"

#include "app/diagnostics.h"
#include "app/file_status.h"
#include "app/library_layout.h"
#include "app/root_availability.h"
#include "app/root_settings.h"
#include "app/settings.h"
#include "audio/audio_identity.h"
#include "context/app_context.h"
#include "fileops/file_ops.h"
#include "playlists/mirror_file.h"
#include "playlists/mirror_names.h"
#include "playlists/playlist_ops.h"
#include "store/library_db.h"
#include "store/missing_entries.h"
#include "store/portable_paths.h"
#include "store/store_messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <map>

PlaylistImport::PlaylistImport(LibraryDB& db, StoredPaths paths, QString root_dir)
    : db_(db), paths_(std::move(paths)), root_dir_(std::move(root_dir)) {}

// Only the last extension goes: "Live 1.2.m3u8" gives "Live 1.2".
QString PlaylistImport::default_name(const QString& file) {
    return QFileInfo(file).completeBaseName();
}

// Gives 0 for no track, which match() tests for.
qint64 PlaylistImport::track_of(const M3uEntry& entry) {
    if (entry.path.isEmpty()) {
        return 0;
    }
    // The path is tried first because it needs no file access; the audio is read only when the
    // store does not know the path.
    if (const std::optional<qint64> id = db_.track_id_at(paths_.to_rel(entry.path))) {
        return *id;
    }
    // The file is there, but not under that name in the store (moved since, or named through
    // a link): its audio tells which track it is.
    if (!file_status(entry.path).exists) {
        return 0;
    }
    const std::optional<AudioIdentity> identity = AudioIdentity::of_file(entry.path);
    if (!identity) {
        return 0;
    }
    return MissingEntries::track_with_identity(db_, identity->audio_bytes, identity->hash);
}

// A line without a path is listed in not_found but never kept, as a missing entry needs a path.
// With keep_missing, entries.size() minus found is therefore the number of missing entries: of 5
// lines with 3 matched and 1 without a path, 4 entries remain and 1 is missing.
PlaylistImport::Matched PlaylistImport::match(const std::vector<M3uEntry>& entries,
                                              bool keep_missing) {
    Matched out;
    for (const M3uEntry& e : entries) {
        if (const qint64 id = track_of(e)) {
            // A matched entry carries only its id; a missing one has id 0 and brings its own path,
            // title and artist.
            out.entries.push_back({id, QString(), QString(), QString()});
            ++out.found;
            continue;
        }
        out.not_found << (e.path.isEmpty() ? e.written : QDir::toNativeSeparators(e.path));
        if (keep_missing && !e.path.isEmpty()) {
            const QString title =
                e.title.isEmpty() ? QFileInfo(e.path).completeBaseName() : e.title;
            out.entries.push_back({0, paths_.to_rel(e.path), title, e.artist});
        }
    }
    return out;
}

PlaylistImport::Imported PlaylistImport::import_file(const QString& file, const QString& name) {
    // Reading and matching come before the playlist is made, so a file that cannot be read leaves
    // the store as it was.
    const std::vector<M3uEntry> entries = M3uReader::read(file);
    const Matched matched = match(entries, false);
    PlaylistOps ops(db_, paths_, root_dir_);
    Imported out;
    // Only a null name asks for the file's own name; an empty one that is not null is passed on as
    // given.
    out.name = PlaylistOps::normalised_name(name.isNull() ? default_name(file) : name);
    out.pid = ops.import_playlist(out.name, matched.entries);
    // A track listed twice is in the playlist once.
    out.added = static_cast<int>(ops.playlist_entries(out.pid).size());
    out.not_found = matched.not_found;
    // A file imported from the playlists' own folder under its own name would be written
    // over by the new playlist's file, losing the lines not found: it is kept beside it.
    const QString mirror = ops.mirror_path(out.pid, out.name);
    // Canonical paths see through links and different spellings. A mirror that does not exist yet
    // has an empty canonical path and cannot equal that of the file just read.
    if (!out.not_found.isEmpty() &&
        QFileInfo(mirror).canonicalFilePath() == QFileInfo(file).canonicalFilePath()) {
        // Has to happen before the export below, which writes the mirror.
        QFile::copy(file, FileOps::unique_with_suffix(file + QStringLiteral(".original")));
    }
    // The playlist is already in the store, so a mirror that cannot be written is reported in the
    // result instead of failing the import.
    try {
        ops.export_playlist_m3u8(out.pid, out.name);
    } catch (const MirrorWriteError& e) {
        out.mirror_failure = QString::fromUtf8(e.what());
    }
    return out;
}

QString PlaylistImport::imported_text(const Imported& done) {
    QString text =
        QStringLiteral("Imported playlist '%1' with %2 track(s).").arg(done.name).arg(done.added);
    if (!done.not_found.isEmpty()) {
        text += QStringLiteral("\nNot in the library (%1):").arg(done.not_found.size());
        for (const QString& line : done.not_found) {
            text += QStringLiteral("\n  ") + line;
        }
    }
    return text;
}

// Counting starts at 2 and takes the first free number: with "Mix" and "Mix (2)" taken, "Mix"
// becomes "Mix (3)". Names are compared exactly, including upper and lower case.
QString PlaylistImport::free_name(const QString& wanted) {
    const QString base =
        wanted.isEmpty() ? QString::fromLatin1(MirrorNames::FALLBACK_NAME) : wanted;
    QSet<QString> taken;
    for (const PlaylistInfo& p : PlaylistOps(db_, paths_, root_dir_).list_playlists()) {
        taken.insert(p.name);
    }
    QString name = base;
    for (int n = 2; taken.contains(name); ++n) {
        name = base + QStringLiteral(" (%1)").arg(n);
    }
    return name;
}

PlaylistImport::ReadBack PlaylistImport::read_back_mirrors(const QDateTime& since) noexcept {
    ReadBack out;
    try {
        // An unreachable root gives an empty result, with nothing added to problems.
        if (!root_is_reachable(root_dir_)) {
            return out;
        }
        const QString folder = playlists_dir(root_dir_);
        const QString extension = QString::fromLatin1(MirrorNames::EXTENSION);
        PlaylistOps ops(db_, paths_, root_dir_);
        // What the store puts back is not a change the user made: nothing to undo.
        ops.record_history = false;
        // Taken before any playlist changes, because sync_mirrors() at the end needs the earlier
        // file names.
        const std::map<qint64, QString> before = ops.all_mirror_names();
        // Keys and lookups are both case-folded, so "MIX.m3u8" finds the playlist whose file is
        // "Mix.m3u8". If two names fold alike, emplace() keeps the first.
        std::map<QString, PlaylistInfo> by_file; // case-folded file name
        {
            const std::vector<PlaylistInfo> playlists = ops.list_playlists();
            const std::map<qint64, QString> names = MirrorNames::assign(playlists);
            for (const PlaylistInfo& p : playlists) {
                by_file.emplace(names.at(p.id).toCaseFolded(), p);
            }
        }
        const QFileInfoList files =
            QDir(folder).entryInfoList({QStringLiteral("*") + extension}, QDir::Files, QDir::Name);
        for (const QFileInfo& info : files) {
            const auto known = by_file.find(info.fileName().toCaseFolded());
            // Only a file that belongs to a known playlist can be skipped by age; an unknown one
            // is read however old it is. An invalid since turns the test off, and a time equal to
            // since counts as changed.
            if (known != by_file.end() && since.isValid() && info.lastModified() < since) {
                continue;
            }
            // Caught for each file, so one that cannot be read or stored does not stop the others.
            try {
                const std::vector<M3uEntry> entries = M3uReader::read(info.absoluteFilePath());
                if (known != by_file.end()) {
                    // Paths are compared in order, with native separators on both sides. Titles
                    // are left out, so a file in which only a title was edited counts as
                    // unchanged.
                    QStringList listed;
                    for (const M3uEntry& e : entries) {
                        listed << QDir::toNativeSeparators(e.path);
                    }
                    QStringList stored;
                    for (const QString& line : ops.mirror_lines(known->second.id)) {
                        stored << QDir::toNativeSeparators(line);
                    }
                    if (listed == stored) {
                        continue; // the backup has it as the file does
                    }
                }
                // Unmatched paths are kept here, because the playlist takes over the file's
                // entries and would otherwise lose them.
                const Matched matched = match(entries, true);
                QString name;
                if (known != by_file.end()) {
                    name = known->second.name;
                    ops.put_entries(known->second.id, matched.entries);
                } else {
                    // The name may already belong to a playlist whose mirror has a different file
                    // name, so a free one is sought rather than changing that playlist.
                    name = free_name(PlaylistOps::normalised_name(info.completeBaseName()));
                    ops.import_playlist(name, matched.entries);
                }
                // Counted only after the store took the entries, so a file that failed appears in
                // problems alone. With 12 entries of which 9 were found, missing grows by 3.
                out.playlists << name;
                out.entries += static_cast<int>(matched.entries.size());
                out.missing += static_cast<int>(matched.entries.size()) - matched.found;
            } catch (...) {
                out.problems << QStringLiteral("%1: %2").arg(
                    QDir::toNativeSeparators(info.absoluteFilePath()),
                    failure_in_words(std::current_exception()));
            }
        }
        if (!out.playlists.isEmpty()) {
            ops.sync_mirrors(before);
        }
    } catch (...) {
        out.problems << failure_in_words(std::current_exception());
    }
    return out;
}

// Problems are reported even when no playlist was read back; with neither, the text is empty.
QString PlaylistImport::read_back_text(const ReadBack& done) {
    QStringList parts;
    if (!done.playlists.isEmpty()) {
        QStringList quoted;
        for (const QString& name : done.playlists) {
            quoted << QStringLiteral("'%1'").arg(name);
        }
        QString text = QStringLiteral("Read back from their playlist files, newer than the "
                                      "backup: %1 playlist(s) (%2), %3 entr(ies)")
                           .arg(done.playlists.size())
                           .arg(quoted.join(QStringLiteral(", ")))
                           .arg(done.entries);
        if (done.missing > 0) {
            text += QStringLiteral(", of which %1 not in the library yet (shown as missing "
                                   "until a reconcile finds their files)")
                        .arg(done.missing);
        }
        parts << text + QLatin1Char('.');
    }
    for (const QString& problem : done.problems) {
        parts << QStringLiteral("A playlist file could not be read back: %1.").arg(problem);
    }
    return parts.join(QLatin1Char('\n'));
}

PlaylistImport::ReadBack
PlaylistImport::read_back_after_restore(const QString& app_dir,
                                        const QDateTime& backup_made) noexcept {
    try {
        AppContext ctx(app_dir);
        Settings settings(app_dir, &ctx.error_log);
        settings.read_only = true;
        const ResolvedRoot root = resolve_root_from_settings(settings, app_dir);
        // Ends before the store is opened, and the reason reaches the user as a problem.
        if (!root.unavailable.isEmpty()) {
            ReadBack out;
            out.problems << root.unavailable;
            return out;
        }
        // The conversion must come between opening the store and reading back, since track_of()
        // looks tracks up by their relative paths.
        ctx.open_store();
        // The restored store may be from before stored paths were relative.
        PortablePaths(*ctx.db, ctx.paths, ctx.error_log).migrate_db_paths_to_relative_once();
        return PlaylistImport(*ctx.db, ctx.paths, root.root).read_back_mirrors(backup_made);
    } catch (...) {
        // Reached by failures in the set-up steps above, since read_back_mirrors() turns its own
        // into problems.
        report_to_stderr(QStringLiteral("Reading the playlist files back"),
                         std::current_exception());
        ReadBack out;
        out.problems << failure_in_words(std::current_exception());
        return out;
    }
}
