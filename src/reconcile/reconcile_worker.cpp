#include "reconcile/reconcile_worker.h"

#include "app/diagnostics.h"
#include "reconcile/reconcile_run.h"

#include <thread>

ReconcileSummary run_reconcile(const ReconcileRequest& request, const ErrorLog& log,
                               const ReconcileProgress& progress) {
    try {
        ReconcileRun run(request, log, progress);
        return run.run();
    } catch (...) {
        report_to_stderr(QStringLiteral("Reconcile stopped"), std::current_exception());
    }
    ReconcileSummary summary;
    summary._show_popup = request.show_popup;
    summary._run_id = request.run_id;
    return summary;
}

void start_reconcile_worker(const ReconcileRequest& request, std::shared_ptr<WorkerRelay> relay,
                            const QString& error_log_path) {
    register_worker_types();
    std::thread([request, relay = std::move(relay), error_log_path] {
        const ErrorLog log(error_log_path);
        WorkerRelay* out = relay.get();
        const ReconcileSummary summary =
            run_reconcile(request, log, [out](int processed, int total, const QString& name) {
                emit out->reconcile_progress(processed, total, name);
            });
        emit out->reconcile_done(summary);
    }).detach();
}
