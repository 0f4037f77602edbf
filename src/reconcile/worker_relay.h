#pragma once

#include "reconcile/reconcile_summary.h"

#include <QObject>
#include <QString>
#include <memory>

// A reconcile worker reports through a relay it co-owns; the relay lives on the UI thread and
// its listeners hear it queued, so a worker never touches a listener that may be gone.
class WorkerRelay : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Created on the UI thread; the last owner to let go schedules its deletion there.
    static std::shared_ptr<WorkerRelay> create();

signals:
    void reconcile_done(ReconcileSummary summary);
    void reconcile_progress(int processed, int total, QString name);
};

void register_worker_types();
