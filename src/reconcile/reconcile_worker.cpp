/*
 * Runs one reconcile and turns any exception that escapes its set-up into a plain summary.
 */
#include "reconcile/reconcile_worker.h"

#include "app/diagnostics.h"
#include "reconcile/reconcile_run.h"

ReconcileSummary run_reconcile(const ReconcileRequest& request, const ErrorLog& log,
                               const ReconcileProgress& progress) {
    try {
        ReconcileRun run(request, log, progress);
        return run.run();
    } catch (...) {
        // run() is noexcept, so what lands here was thrown while building the ReconcileRun.
        report_to_stderr(QStringLiteral("Reconcile stopped"), std::current_exception());
    }
    ReconcileSummary summary;
    summary.show_popup = request.show_popup;
    summary.run_id = request.run_id;
    return summary;
}
