#pragma once

#include "app/error_log.h"
#include "app/file_status.h"
#include "app/stored_paths.h"
#include "reconcile/reconcile_summary.h"
#include "reconcile/reconcile_worker.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class LibraryDB;

// One reconcile run: brings the store's tracks in line with the audio files under the
// library root, on the calling thread, with a store connection of its own.
class ReconcileRun {
public:
    ReconcileRun(ReconcileRequest request, const ErrorLog& log, ReconcileProgress progress);
    ~ReconcileRun();
    ReconcileRun(const ReconcileRun&) = delete;
    ReconcileRun& operator=(const ReconcileRun&) = delete;

    // The whole run; never throws. The summary carries the counts reached even when the run
    // stops early.
    ReconcileSummary run() noexcept;

private:
    void _tidy_interrupted_work();
    void _scan_and_store();
    void _step(const QString& path, const QString& name, const QString& stored);
    qint64 _album_id(const QString& path, const QString& artist, const QString& genre,
                     const QString& composer);
    void _remove_stale();
    void _wrap_up() noexcept;
    void _ping_if_due();

    ReconcileRequest request_;
    const ErrorLog& log_;
    ReconcileProgress progress_;
    StoredPaths paths_;
    ReconcileSummary summary_;
    std::unique_ptr<LibraryDB> db_;
    QHash<QString, qint64> album_ids_;
    QSet<QString> listed_;
    int stored_files_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_ping_;
};
