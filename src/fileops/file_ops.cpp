/*
 * Moves, copies, renames and recycles files around a library root and clears away folders left
 * without audio. Transfers report a taken target instead of replacing it, and most callers then
 * choose another name and try again up to a fixed limit. Once files have left, the folders above
 * them are gathered and pruned upwards until one holds audio, cannot be removed or is the root.
 * Paths are resolved before they are compared with the root, so links and relative spellings do
 * not mislead the test. Moves of single tracks throw on failure, while the tidying steps swallow
 * or log theirs.
 */
#include "fileops/file_ops.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/fs_util.h"
#include "app/library_layout.h"
#include "audio/file_kind.h"
#include "audio/tag_io.h"
#include "fileops/file_transfer.h"
#include "fileops/import_execution.h"
#include "fileops/retry.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Absolute, links followed as far as the path exists; nullopt when that fails.
std::optional<QString> resolve(const QString& path) noexcept {
    // The error_code calls report file system errors without throwing. The catch is for what else
    // may throw, such as a failed allocation, which would end the program if it left a noexcept
    // function.
    try {
        if (path.isEmpty()) {
            return std::nullopt;
        }
        std::error_code ec;
        const fs::path abs = fs::absolute(fs_path(path), ec);
        if (ec) {
            return std::nullopt;
        }
        const fs::path canon = fs::weakly_canonical(abs, ec);
        if (ec) {
            return std::nullopt;
        }
        return qt_path(canon);
    } catch (...) {
        return std::nullopt;
    }
}

bool within(const QString& child, const QString& parent) {
    return path_text_is_within(child, parent, native_flavour());
}

// Two paths are one place when each lies within the other, so this needs a path to count as within
// itself.
bool same_place(const QString& a, const QString& b) {
    return within(a, b) && within(b, a);
}

// Splits a file name before its last extension; a name that is only a dot and an extension
// is all extension.
std::pair<QString, QString> split_name(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return {name, QString()};
    }
    // The dot stays with the extension, so "a.b.mp3" gives "a.b" and ".mp3", and joining the
    // halves restores the name.
    return {name.left(dot), name.mid(dot)};
}

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

QString folder_of(const QString& path) {
    return QFileInfo(path).path();
}

QString parent_folder(const QString& folder) {
    const fs::path p = fs_path(folder);
    const fs::path parent = p.parent_path();
    // The parent of a file system root is that root itself. Giving an empty string there ends the
    // loops that climb with this function.
    if (parent.empty() || parent == p) {
        return QString();
    }
    return qt_path(parent);
}

bool has_audio_extension(const fs::path& name) {
    return FileKinds::extension_index(name.native()) >= 0;
}

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

void check_length(const QString& path) {
    if (path_too_long(path)) {
        fail(QStringLiteral("Target path too long (%1 chars)").arg(code_point_count(path)));
    }
}

// Compares the files themselves and not their spelling, so two paths that reach one file match. A
// failed comparison counts as different.
bool same_file(const QString& a, const QString& b) {
    std::error_code ec;
    const bool same = fs::equivalent(fs_path(a), fs_path(b), ec);
    return !ec && same;
}

// Races with other writers are settled by the no-replace move; this bounds the retries.
constexpr int MAX_NAME_RACES = 1000;

} // namespace

FileOps::FileOps(QString root_dir, std::optional<QString> log_path) : root(std::move(root_dir)) {
    if (log_path) {
        log_.emplace(*log_path);
    }
    ensure_dir(root);
    ensure_dir(duplicate_dir(root));
    ensure_dir(recycle_dir(root));
    ensure_dir(playlists_dir(root));
}

void FileOps::log(const QString& context, const QString& detail) const noexcept {
    if (log_) {
        log_->write(context, detail);
    }
}

void FileOps::move_to_recycle(const QStringList& paths) const {
    ensure_dir(recycle_dir(root));
    QStringList candidates;
    for (const QString& path : paths) {
        if (!safe_exists(path)) {
            continue;
        }
        // Gathered for each file but pruned once after the loop, when the last listed file has
        // left its folder.
        candidates += ancestors_within_root(folder_of(path));
        recycle_file(path);
    }
    prune_empty_music_dirs(candidates);
}

QString FileOps::recycle_file(const QString& path, const StopToken& stop) const {
    const QString bin = recycle_dir(root);
    const std::optional<QString> rel = relative_to_root_layout(path);
    // A file at <root>/Library/X/a.mp3 lands at Library/X/a.mp3 in the bin; one from outside the
    // root goes directly into the bin under its own name.
    const QString dest = join_path(bin, rel ? *rel : file_name(path));
    ensure_dir(folder_of(dest));
    const auto [stem, ext] = split_name(file_name(dest));
    const QString stamped_dest =
        join_path(folder_of(dest), QStringLiteral("%1_%2%3").arg(stem, timestamp(), ext));
    for (int race = 0; race < MAX_NAME_RACES; ++race) {
        // A second recycle of the same name within one second takes a numbered name.
        const QString candidate = safe_exists(dest) ? unique_with_suffix(stamped_dest) : dest;
        // When another writer takes the name first, the next round looks again and picks a new
        // one.
        if (move_file_no_replace(path, candidate, stop) == TransferOutcome::Done) {
            return candidate;
        }
    }
    fail(QStringLiteral("Target exists: %1").arg(file_name(dest)));
}

QString FileOps::move_track_for_layout_change(const QString& track, const QString& genre,
                                              const QString& artist, const QString& album,
                                              const BeforeMove& before_move, bool prune) const {
    const QString old_dir = folder_of(track);
    const QString new_dir = canonical_album_dir(root, genre, artist, album);
    ensure_dir(new_dir);
    QString new_path = join_path(new_dir, file_name(track));
    check_length(new_path);
    if (safe_exists(new_path)) {
        // The track already lies where it belongs, perhaps under another spelling of the path. It
        // returns before the callback, so no move is recorded and nothing is pruned.
        if (same_file(new_path, track)) {
            return track;
        }
        new_path = unique_with_suffix(new_path);
    }
    int race = 0;
    const auto move = [&] {
        // Runs before every attempt, not just the first, because a lost race changes the target.
        // The last path it was told is therefore the one the track got.
        if (before_move) {
            before_move(new_path);
        }
        return move_file_no_replace(track, new_path);
    };
    while (move() == TransferOutcome::TargetExists) {
        if (++race >= MAX_NAME_RACES) {
            fail(QStringLiteral("Target exists: %1").arg(file_name(new_path)));
        }
        new_path = unique_with_suffix(new_path);
    }
    // Must follow the move: while the track is still in the old folder, that folder counts as
    // holding audio and would stay.
    if (prune) {
        prune_empty_music_dirs(ancestors_within_root(old_dir));
    }
    return new_path;
}

void FileOps::move_companions(const QString& from_dir, const QString& to_dir) const noexcept {
    try {
        // The names are listed in full before the first move, so moving entries does not disturb
        // the walk. Hidden and system entries are included, as they too would keep the folder from
        // being removed.
        const QStringList names = QDir(from_dir).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : names) {
            const QString from = join_path(from_dir, name);
            // Each entry has its own try, so one that fails is logged and the others still move.
            try {
                QString target = unique_with_suffix(join_path(to_dir, name));
                int race = 0;
                while (move_file_no_replace(from, target) == TransferOutcome::TargetExists) {
                    if (++race >= MAX_NAME_RACES) {
                        fail(QStringLiteral("Target exists: %1").arg(file_name(target)));
                    }
                    target = unique_with_suffix(target);
                }
            } catch (...) {
                log(QStringLiteral("MOVE_COMPANION"),
                    from + QLatin1Char('\n') + full_diagnostic_text(std::current_exception()));
            }
        }
    } catch (...) {
        // What could not be moved stays for the prune, which recycles it.
    }
}

QString FileOps::rename_track(const QString& track, const QString& new_name,
                              const BeforeMove& before_move) const {
    const QString stem = sanitize_filename(new_name);
    if (stem.isEmpty()) {
        fail(QString::fromLatin1(NAME_LEAVES_NOTHING)); // never a hidden name of extension alone
    }
    // Only the track's own extension is added, and a dot in the new name is not taken for one.
    const QString name = stem + split_name(file_name(track)).second;
    const QString new_path = join_path(folder_of(track), name);
    check_length(new_path);
    // A taken name is an error here and gets no number. Checking before the callback keeps a move
    // that cannot happen from being recorded; the result of the move below covers a file that
    // appears in between.
    if (safe_exists(new_path)) {
        fail(QStringLiteral("Target exists: %1").arg(name));
    }
    if (before_move) {
        before_move(new_path);
    }
    if (move_file_no_replace(track, new_path) == TransferOutcome::TargetExists) {
        fail(QStringLiteral("Target exists: %1").arg(name));
    }
    return new_path;
}

void FileOps::prune_empty_music_dirs(const QStringList& start_dirs) const noexcept {
    try {
        std::set<QString> visited;
        for (const QString& start : start_dirs) {
            QString dir = start;
            while (!dir.isEmpty() && safe_exists(dir) && visited.insert(dir).second) {
                const std::optional<QString> resolved = resolve(dir);
                const std::optional<QString> resolved_root = resolve(root);
                // Stops the walk at a folder that resolves to a place outside the root, at the
                // root itself, or at one with audio anywhere below. The audio test comes last
                // because it may search a whole tree.
                if (!resolved || !resolved_root || !within(*resolved, *resolved_root) ||
                    same_place(*resolved, *resolved_root) || dir_has_audio(dir)) {
                    break;
                }
                // Only the layout the program owns is cleared; anywhere else a folder goes
                // only when it is already empty.
                const std::optional<QString> library = resolve(library_dir(root));
                const bool removed = (library && within(*resolved, *library))
                                         ? clear_library_dir(dir)
                                         : QDir().rmdir(dir);
                if (!removed) {
                    break;
                }
                dir = parent_folder(dir);
            }
        }
    } catch (...) {
        // Pruning is tidying up: a problem ends it and leaves the folders as they are.
    }
}

// Works from the deepest folders up, since a folder can be removed only once it is empty. It does
// not look at file kinds, so the caller must have made sure that no audio lies below. The first
// failure ends it, and what was recycled by then stays in the bin.
bool FileOps::clear_library_dir(const QString& dir) const {
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        // A link to a folder is recycled as an entry of its own and not entered, so the files it
        // points to are left alone.
        if (entry.isDir() && !entry.isSymLink()) {
            if (!clear_library_dir(entry.filePath())) {
                return false;
            }
            continue;
        }
        try {
            recycle_file(entry.filePath());
        } catch (...) {
            return false;
        }
    }
    return QDir().rmdir(dir);
}

// With "a.mp3" and "a (1).mp3" taken, "a.mp3" gives "a (2).mp3". The name is free only at the
// moment of the check, so callers still need a transfer that does not replace.
QString FileOps::unique_with_suffix(const QString& path) {
    if (!safe_exists(path)) {
        return path;
    }
    const QString folder = folder_of(path);
    const auto [stem, ext] = split_name(file_name(path));
    for (qint64 n = 1;; ++n) {
        const QString candidate =
            join_path(folder, QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext));
        if (!safe_exists(candidate)) {
            return candidate;
        }
    }
}

std::optional<QString> FileOps::relative_to_root_layout(const QString& path) const noexcept {
    try {
        // The folder is resolved, not the entry itself, so a link keeps its own place.
        const std::optional<QString> folder = resolve(folder_of(path));
        const std::optional<QString> resolved_root = resolve(root);
        if (!folder || !resolved_root || !within(*folder, *resolved_root)) {
            return std::nullopt;
        }
        const PathFlavour f = native_flavour();
        // Drops as many leading parts as the root has: a root of three parts and a folder of five
        // leave the last two.
        const QStringList below =
            normalise_parts(read_path(*folder, f).parts)
                .mid(normalise_parts(read_path(*resolved_root, f).parts).size());
        return join_path(below.join(separator(f)), file_name(path));
    } catch (...) {
        return std::nullopt;
    }
}

QStringList FileOps::ancestors_within_root(const QString& folder) const noexcept {
    QStringList out;
    try {
        const std::optional<QString> resolved = resolve(folder);
        const std::optional<QString> resolved_root = resolve(root);
        if (!resolved || !resolved_root) {
            return {};
        }
        QString dir = *resolved;
        // For the root /m and the folder /m/Library/G this gives /m/Library/G and /m/Library. A
        // folder outside the root, or the root itself, gives an empty list.
        while (!dir.isEmpty() && within(dir, *resolved_root) && !same_place(dir, *resolved_root)) {
            out << dir;
            dir = parent_folder(dir);
        }
    } catch (...) {
        return {};
    }
    return out;
}

bool FileOps::dir_has_audio(const QString& folder) noexcept {
    try {
        std::error_code ec;
        // A folder that cannot be listed at all counts as holding audio.
        fs::directory_iterator probe(fs_path(folder), ec);
        if (ec) {
            return true;
        }
        // Skipping denied folders would make an unreadable top folder look empty without an error,
        // which is why the probe above opens it first.
        fs::recursive_directory_iterator it(fs_path(folder),
                                            fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            return true;
        }
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                return true;
            }
            // Only the name is tested, so a folder called "x.mp3" counts as audio as well.
            if (has_audio_extension(it->path().filename())) {
                return true;
            }
        }
        // A failed increment turns the iterator into the end one, which leaves the loop before the
        // check inside it runs. The error has to be looked at again here, or a broken search would
        // pass for a folder without audio.
        return ec.operator bool();
    } catch (...) {
        // When in doubt the folder is kept.
        return true;
    }
}

ImportCounts FileOps::apply_import_plan(const ImportPlan& items,
                                        const ImportProgressCallback& progress_cb,
                                        const StopToken& stop) const {
    return ImportExecution(*this).run(items, progress_cb, stop);
}

void FileOps::write_tags_retry(const QString& path, const QString& title, const QString& album,
                               const QString& artist, const QString& composer,
                               const QString& genre) const {
    // The last argument limits the attempts to 3, and the waits between them go through sleeper_,
    // so set_sleeper governs them.
    retry([&] { TagIO::write_all(path, title, album, artist, composer, genre); }, sleeper_, 3);
}

QString FileOps::name_part_free(QTemporaryFile& part, const QString& dest) const {
    // The name is mostly free: trying it saves looking first.
    if (::name_part_file(part, dest) == TransferOutcome::Done) {
        return dest;
    }
    // Each round starts again from dest, so the numbers count up from the plain name: "a (1).mp3",
    // then "a (2).mp3".
    for (int race = 0; race < MAX_NAME_RACES; ++race) {
        const QString candidate = unique_with_suffix(dest);
        if (::name_part_file(part, candidate) == TransferOutcome::Done) {
            return candidate;
        }
    }
    fail(QStringLiteral("Target exists: %1").arg(file_name(dest)));
}

QString FileOps::copy_retry(const QString& source, const QString& dest,
                            const PartFill& fill) const {
    // Two kinds of trouble are handled apart. The inner retry repeats a copy that throws, with the
    // same name, while a taken target comes back as a result and makes this loop choose the next
    // free name.
    for (int race = 0; race < MAX_NAME_RACES; ++race) {
        const QString candidate = unique_with_suffix(dest);
        const TransferOutcome outcome =
            retry([&] { return copy_file_no_replace(source, candidate, fill); }, sleeper_);
        if (outcome == TransferOutcome::Done) {
            return candidate;
        }
    }
    fail(QStringLiteral("Target exists: %1").arg(file_name(dest)));
}

void FileOps::tidy_left_folders(
    const std::vector<std::pair<QString, QSet<QString>>>& left) const noexcept {
    const QString library = library_dir(root);
    QStringList prune_from;
    for (const auto& [folder, targets] : left) {
        // Only folders of the layout the program owns; elsewhere what is left stays put.
        if (targets.size() == 1 && path_is_within(folder, library) &&
            !path_is_within(library, folder) && safe_exists(folder) && !dir_has_audio(folder)) {
            move_companions(folder, *targets.cbegin());
        }
        prune_from += ancestors_within_root(folder);
    }
    // Pruning waits until every folder has been handled, because it would send the companions to
    // the recycle folder before they could follow their tracks.
    prune_empty_music_dirs(prune_from);
}
