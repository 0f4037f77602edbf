#pragma once

#include "fileops/import_counts.h"
#include "reconcile/reconcile_summary.h"

#include <QObject>
#include <QString>
#include <memory>

// Workers report through a relay they co-own; it lives on the UI thread and the window
// listens to it queued, so a worker never touches a window that may be gone.
class WorkerRelay : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Created on the UI thread; the last owner to let go schedules its deletion there.
    static std::shared_ptr<WorkerRelay> create();

signals:
    void reconcile_done(ReconcileSummary summary);
    void import_done(ImportCounts counts);
    void import_progress(int processed, int total);
    void reconcile_progress(int processed, int total, QString name);
};

void register_worker_types();
