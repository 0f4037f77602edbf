#pragma once

#include "fileops/batch_fields.h"

#include <QString>
#include <QStringList>
#include <functional>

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

        bool operator==(const Counts&) const = default;
    };

    // Called after each file with the files done so far, their total and the file's name.
    using Progress = std::function<void(int done, int total, const QString& name)>;

    explicit BatchEditor(AppContext& ctx);

    // Per field, the one value all non-empty tags of the files share; absent when they have
    // none or several. Reads every file once.
    BatchFields sample_values(const QStringList& stored_paths, const Progress& progress = {}) const;

    // Edits every file in order; a failure is confined to its file, counted and logged.
    Counts apply(const QStringList& stored_paths, const BatchFields& edits,
                 const Progress& progress = {}) const;

    // The summary lines the user is shown.
    static QString summary_text(const Counts& counts);

    // Called right after a file has moved, before its row and tags follow (tests stop the
    // process there).
    std::function<void()> _after_move;

private:
    void _edit_one(const QString& stored_path, const BatchFields& edits, Counts& counts) const;
    // Points the track's store row at its new path; a failure is counted and logged (false).
    bool _follow_move(const QString& stored_path, const QString& new_path, Counts& counts) const;

    AppContext& ctx_;
};
