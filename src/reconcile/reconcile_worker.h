#pragma once

#include "app/error_log.h"
#include "reconcile/reconcile_summary.h"

#include <QString>
#include <functional>
#include <memory>

// What a reconcile run is handed when it starts.
struct ReconcileRequest {
    QString app_dir;
    QString root_dir;
    qint64 run_id = 0;
    bool show_popup = true;
    // Threads reading tags; 0 means one per core, 1 reads on the run's own thread.
    int readers = 0;
    // Remove stale rows even when they are most of the library; otherwise they are held back
    // in the summary.
    bool allow_mass_removal = false;
    StopToken stop = StopToken();
    // Called on the reading thread just before a file's tags are read; tests use it to take
    // the library away at that moment.
    std::function<void(const QString& path)> before_read = {};
};

// Progress per listed file: (processed, total, file name).
using ReconcileProgress = std::function<void(int processed, int total, const QString& name)>;

// One whole run on the calling thread: opens its own store, scans the root, removes stale
// rows and gives the summary. Never throws.
ReconcileSummary run_reconcile(const ReconcileRequest& request, const ErrorLog& log,
                               const ReconcileProgress& progress);
