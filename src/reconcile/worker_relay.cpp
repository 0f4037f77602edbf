/*
 * Registers the summary type before any relay exists, since a queued signal copies its arguments
 * by registered type.
 */
#include "reconcile/worker_relay.h"

std::shared_ptr<WorkerRelay> WorkerRelay::create() {
    register_worker_types();
    return std::shared_ptr<WorkerRelay>(new WorkerRelay(),
                                        [](WorkerRelay* relay) { relay->deleteLater(); });
}

void register_worker_types() {
    qRegisterMetaType<ReconcileSummary>("ReconcileSummary");
}
