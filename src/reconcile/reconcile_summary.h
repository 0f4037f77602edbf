#pragma once

#include "app/stop_token.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

// What one reconcile run reports when it ends; copied through a queued signal.
struct ReconcileSummary {
    int scanned = 0;
    int inserted = 0;
    int updated = 0;
    int removed = 0;
    int titles_from_filename = 0;
    // Changed files that could not be opened: their rows were kept as they were.
    int unreadable = 0;
    // Rows whose files another program moved or renamed: they now name the new files, with
    // their ids and so their playlist entries.
    int relinked = 0;
    // The stored paths of the updated rows, while there are few: a window can show those in
    // place of rebuilding its tree. Empty once there are more than UPDATED_PATHS_KEPT.
    QStringList updated_paths;
    static constexpr int UPDATED_PATHS_KEPT = 200;
    bool show_popup = true;
    std::optional<qint64> run_id;
    std::optional<QString> error;
    std::optional<QString> db_warning;
    // Why the run could not run to its end; the counts are those reached until then.
    std::optional<QString> failure;
    // Stale rows the run left in place because they are most of the library: their stored
    // paths, and how many track rows the store held. Whoever started the run decides.
    QStringList held_back;
    int stored_tracks = 0;
    // Set when the run was stopped before its last file; no stale rows were removed then.
    std::optional<Cancelled> cancelled = std::nullopt;

    bool failed() const { return (error && !error->isEmpty()) || failure.has_value(); }
    // True when the run only updated rows, all of them named in updated_paths.
    bool only_updated_listed_rows() const {
        return !failed() && !cancelled && inserted == 0 && removed == 0 && relinked == 0 &&
               held_back.isEmpty() && updated == updated_paths.size();
    }
};

Q_DECLARE_METATYPE(ReconcileSummary)
