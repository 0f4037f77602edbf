#pragma once

#include "app/stop_token.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class AppContext;
class UndoRecorder;

// Deletes tracks the safe way: their files go into the recycle folder beside the library root
// and their store rows (with their playlist entries) are removed.
class TrackRecycler {
public:
    explicit TrackRecycler(AppContext& ctx);

    // The recycle folder's own name, as the user is asked about it.
    QString bin_name() const;

    // Per file, in order and under the store's write lock: moves it into the recycle folder
    // (a missing file is skipped) and removes its row. The first failure ends the call and
    // passes to the caller (NothingChanged when the lock could not be had); files done before
    // it stay done, that file and the rest stay where they were, with their rows.
    // Recorded for undo as one step, or into `into` (one step for several calls).
    // Told after each file; stops between two files once stop is requested and gives how far
    // it got then.
    std::optional<Cancelled> recycle(const QStringList& stored_paths, UndoRecorder* into = nullptr,
                                     const std::function<void(int done, int total)>& progress = {},
                                     const StopToken& stop = {}) const;

private:
    // Moves a recycled file back whose row could not be removed; logs when it cannot.
    void put_back(const QString& binned, const QString& abs) const noexcept;

    AppContext& ctx_;
};
