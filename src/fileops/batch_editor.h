#pragma once

#include "app/stop_token.h"
#include "fileops/batch_fields.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class AppContext;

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

    // Edits every file in order; a failure is confined to its file, counted and logged.
    // Stops between files once stop is requested.
    Counts apply(const QStringList& stored_paths, const BatchFields& edits,
                 const Progress& progress = {}, const StopToken& stop = {}) const;

    // The summary lines the user is shown.
    static QString summary_text(const Counts& counts);

    // Called right after a file has moved, before its row and tags follow (tests stop the
    // process there).
    std::function<void()> _after_move;

private:
    struct Move {
        QString from; // absolute paths
        QString to;
    };

    void _edit_one(const QString& stored_path, const BatchFields& edits, Counts& counts,
                   std::vector<Move>& moves) const;
    // Folders the batch emptied of audio: what else they hold follows the album when all its
    // audio went to one folder; then they are pruned.
    void _tidy_left_folders(const std::vector<Move>& moves) const;
    // Rewrites the mirror files of the playlists holding a moved track.
    void _follow_playlists(const std::vector<Move>& moves) const;
    // Points the track's store row at its new path; a failure is counted and logged (false).
    bool _follow_move(const QString& stored_path, const QString& new_path, Counts& counts) const;

    AppContext& ctx_;
};
