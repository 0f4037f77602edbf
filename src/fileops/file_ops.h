#pragma once

#include "app/error_log.h"
#include "app/sleeper.h"
#include "app/stop_token.h"
#include "fileops/file_transfer.h"
#include "fileops/import_counts.h"
#include "fileops/import_item.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Told after every included item of an import: (processed, total).
using ImportProgressCallback = std::function<void(int processed, int total)>;

// The one service that moves track files inside and next to a library root: the root's
// folders, the recycle folder, layout moves, renames and the pruning of folders left without
// audio. No move ever replaces an existing file. Holds no state but the root and the log.
class FileOps {
public:
    // Creates the root, <root>_DUPLICATE, <root>_RECYCLE_BIN and <root>/Playlists; throws when
    // one cannot be created.
    explicit FileOps(QString root, std::optional<QString> log_path = std::nullopt);

    // The library root exactly as passed.
    const QString root;

    // Appends an error log entry under the log's process-wide lock. Never fails.
    void log(const QString& context, const QString& detail) const noexcept;

    // Moves existing files into the recycle folder (library files keep their path relative to
    // the root), then prunes the folders they left. Missing paths are skipped.
    void move_to_recycle(const QStringList& paths) const;
    // Moves one existing file into the recycle folder under a free name, without pruning;
    // gives the path it got there. A copy to another volume stops on request
    // (StoppedMidFile), the file staying where it was.
    QString recycle_file(const QString& path, const StopToken& stop = {}) const;

    // Told the exact target right before a track file moves there (to record the move first);
    // a failure stops the move.
    using BeforeMove = std::function<void(const QString& to)>;

    // Moves a track into the canonical album folder of the new values; gives its new path.
    // Without prune, the folder it left is kept for the caller to tidy once a batch is done.
    QString move_track_for_layout_change(const QString& track, const QString& genre,
                                         const QString& artist, const QString& album,
                                         const BeforeMove& before_move = {},
                                         bool prune = true) const;
    // Moves every entry of from_dir (covers, cue sheets, subfolders...) into to_dir, a
    // colliding name taking the next free "{stem} ({n}){ext}". An entry that cannot be moved
    // stays and is logged. Used when an album's audio files all went to one new folder.
    void move_companions(const QString& from_dir, const QString& to_dir) const noexcept;

    // Renames a track within its folder, keeping its extension; gives the new path.
    QString rename_track(const QString& track, const QString& new_name,
                         const BeforeMove& before_move = {}) const;

    // Walks up from each start folder removing folders left without audio. Inside
    // <root>/Library what else they hold goes to the recycle folder; elsewhere only empty
    // folders go; the root always stays. Never fails.
    void prune_empty_music_dirs(const QStringList& start_dirs) const noexcept;
    // After files moved: for each folder they left (in order), with the folders they went to,
    // what else it holds follows them when they all went to one folder of the Library layout,
    // then the folders left without audio are pruned. Never fails.
    void
    tidy_left_folders(const std::vector<std::pair<QString, QSet<QString>>>& left) const noexcept;

    // The path itself when free, else the first free "{stem} ({n}){ext}" beside it.
    static QString unique_with_suffix(const QString& path);
    // The path below the root (both resolved), or nullopt when outside or unresolvable.
    std::optional<QString> relative_to_root_layout(const QString& path) const noexcept;
    // The folder and its parents up to the root's child, resolved, nearest first.
    QStringList ancestors_within_root(const QString& folder) const noexcept;
    // True when an *.mp3 or *.m4a lies at any depth below; true as well when the search fails.
    static bool dir_has_audio(const QString& folder) noexcept;

    // Copies every included item of an accepted plan into the library (or the duplicates
    // folder) and writes its tags; failures of single items are counted and logged, never
    // thrown. Runs on the import worker; reads the sources only.
    // Stops between items once stop is requested.
    ImportCounts apply_import_plan(const ImportPlan& items,
                                   const ImportProgressCallback& progress_cb = {},
                                   const StopToken& stop = {}) const;
    // TagIO::write_all with up to 3 attempts; HopelessCorrupt passes on at once.
    void write_tags_retry(const QString& path, const QString& title, const QString& album,
                          const QString& artist, const QString& composer,
                          const QString& genre) const;
    // Copies content, mode and times with up to 6 attempts. A file already at dest (or one
    // that appears there meanwhile) is never replaced: the copy takes the next free
    // "{stem} ({n}){ext}". Gives the path written; a failed copy leaves nothing behind.
    // With a fill, it writes the content (see copy_file_no_replace); HopelessCorrupt from
    // the fill passes on at once.
    QString copy_retry(const QString& source, const QString& dest, const PartFill& fill = {}) const;
    // Gives a closed, complete part file the name dest or, when that is taken, the next free
    // "{stem} ({n}){ext}"; gives the path it got.
    QString name_part_free(QTemporaryFile& part, const QString& dest) const;

    // The back-off waits of the retries.
    void set_sleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
    const Sleeper& sleeper() const { return sleeper_; }

private:
    // Recycles every entry of a Library folder that has no audio, then removes the folder.
    bool clear_library_dir(const QString& dir) const;

    std::optional<ErrorLog> log_;
    Sleeper sleeper_ = real_sleeper();
};
