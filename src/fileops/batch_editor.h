#pragma once

#include "app/stop_token.h"
#include "fileops/batch_fields.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class AppContext;
class UndoRecorder;

// Sets album, genre, artist and composer of many tracks at once: writes the tags and moves
// each file whose album, artist or genre changes into its canonical album folder. A moved
// track keeps its store row (and so its playlists): the row follows the file at once.
class BatchEditor {
public:
    struct Counts {
        int moved = 0;
        int errors = 0;
        int skipped_corrupt = 0;
        int skipped_too_long = 0;
        std::optional<Cancelled> cancelled = std::nullopt;
        // Files left as they were because they cannot be tagged where they lie (also counted
        // as errors): "{file name}: {reason}".
        QStringList unchanged = {};
        // Set when the store could not be written (it stayed locked): the batch stopped there
        // and the files from that one on were not changed.
        QString stopped_because = {};
        int not_done = 0;

        bool operator==(const Counts&) const = default;
    };

    // Called after each file with the files done so far, their total and the file's name.
    using Progress = std::function<void(int done, int total, const QString& name)>;

    explicit BatchEditor(AppContext& ctx);

    // Per field, the one value all non-empty tags of the files share; absent when they have
    // none or several. Reads every file once.
    // Nothing when stopped before every file was read.
    std::optional<BatchFields> sample_values(const QStringList& stored_paths,
                                             const Progress& progress = {},
                                             const StopToken& stop = {}) const;

    // Edits every file in order, each in its own store transaction (lock, change the file,
    // update the row, commit), so a long batch never keeps other writers out for long. A
    // failure is confined to its file, counted and logged; a store that cannot be written
    // stops the batch. Stops between files once stop is requested.
    Counts apply(const QStringList& stored_paths, const BatchFields& edits,
                 const Progress& progress = {}, const StopToken& stop = {}) const;

    // The summary lines the user is shown.
    static QString summary_text(const Counts& counts);

    // Called right after a file has moved, before its row and tags follow (tests stop the
    // process there).
    std::function<void()> after_move;

private:
    struct Move {
        QString from; // absolute paths
        QString to;
    };

    void edit_one(const QString& stored_path, const BatchFields& edits, Counts& counts,
                  std::vector<Move>& moves, UndoRecorder& recorder) const;
    // Counts and logs a file left as it was because it cannot be tagged.
    void left_unchanged(const QString& stored_path, const QString& why, Counts& counts) const;
    // Puts a file back that moved but could not be tagged; false when it stays moved.
    bool undo_move(const QString& from, const QString& moved_to) const;
    // Folders the batch emptied of audio: what else they hold follows the album when all its
    // audio went to one folder; then they are pruned.
    void tidy_left_folders(const std::vector<Move>& moves) const;
    // Rewrites the mirror files of the playlists holding a moved track.
    void follow_playlists(const std::vector<Move>& moves) const;

    AppContext& ctx_;
};
