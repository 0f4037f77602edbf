#pragma once

#include "app/stop_token.h"
#include "store/undo_history.h"

#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <optional>

class AppContext;

// Takes the newest recorded step back (undo) or does the oldest undone one again (redo):
// files moved back, their content and time as they were, recycled files back in their place,
// imported copies into the recycle folder, rows and playlist entries back with their ids and
// positions, playlists as they were, mirror files rewritten.
//
// Everything is checked before anything changes (each file must be as the step left it, its
// old place free, the library folder there, room on the disk, the store's write lock had),
// and a step that cannot be done whole is refused (NothingChanged). A failure on the way
// stops cleanly: the files done so far stay done with their rows, the result says which part
// is left, and the same undo finishes it. A process killed in the middle leaves the step
// marked; recover() finishes it at the next start.
class UndoRunner {
public:
    struct Result {
        QString label;
        int done = 0;            // items done
        int total = 0;           // items of the step
        int tracks = 0;          // items of the step that are tracks' files
        QString stopped_because; // empty when the whole step was done
        bool cancelled = false;  // asked to stop before the whole step was done
        bool complete() const { return stopped_because.isEmpty() && !cancelled; }
    };

    explicit UndoRunner(AppContext& ctx);

    // Nothing when there is nothing to undo / redo; NothingChanged when refused.
    std::optional<Result> undo();
    std::optional<Result> redo();

    // Finishes the undos and redos a killed process left; gives how many. Never throws.
    int recover() noexcept;

    // The text the user is shown for a result.
    static QString result_text(const Result& result, bool undo);

    // Called after each item (tests kill the process there).
    std::function<void()> after_item;
    // Told after each item: the items done and the items of the step.
    std::function<void(int done, int total)> progress;
    // Asked before each item. A stop leaves what was done done, with its rows, as a failure
    // on the way does; the same undo or redo finishes the rest.
    StopToken stop;

private:
    // The history for an undo or redo: one found damaged is moved aside, and there is nothing
    // left to take back (NothingChanged, saying so).
    UndoHistory open_history() const;
    int busy_ms() const;
    Result run(UndoHistory& history, const UndoHistory::Step& step, bool undo);
    // Folders the step emptied of audio: what else they hold follows the files when they all
    // went to one folder; then they are pruned.
    void tidy_left_folders(const std::map<QString, QSet<QString>>& went_to) const;

    AppContext& ctx_;
};
