#include "ui/reconcile_runs.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "reconcile/reconcile_worker.h"
#include "reconcile/summary_text.h"
#include "store/portable_paths.h"
#include "ui/job_cancel.h"
#include "ui/library_root_controller.h"
#include "ui/main_window.h"

#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>

ReconcileRuns::ReconcileRuns(MainWindow& window) : QObject(&window), window_(window) {}

void ReconcileRuns::reset_progress() {
    window_.progress->hide();
    window_.progress->setRange(0, 1);
    window_.progress->setValue(0);
}

void ReconcileRuns::_reconcile_in_background(bool show_popup) {
    // First of all, so that even a refused run makes every earlier run's result stale.
    const qint64 run_id = ++_reconcile_run_id;
    window_.progress->setRange(0, 0);
    window_.progress->show();

    AppContext& ctx = window_.ctx();
    if (const auto refusal = window_.root_controller->_refusal_for_run()) {
        reset_progress();
        window_.prompts().warning(&window_, QStringLiteral("Reconcile"), *refusal);
        return;
    }
    ReconcileRequest request;
    request.app_dir = ctx.app_dir;
    request.root_dir = ctx.root_dir;
    request.run_id = run_id;
    request.show_popup = show_popup;
    jobs_.insert(run_id, window_.job_cancel->begin(request.stop));
    ++runs_under_way_;
    start_reconcile_worker(request, window_.relay(), ctx._error_log_path);
}

void ReconcileRuns::_on_reconcile_progress(int processed, int total, const QString& name) {
    QProgressBar* bar = window_.progress;
    if (bar->maximum() != total) {
        bar->setRange(0, total);
    }
    bar->show();
    bar->setValue(std::clamp(processed, 0, std::max(total, 0)));
    window_.statusBar()->showMessage(
        total > 0 ? QStringLiteral("Reconcile\u2026 %1/%2: %3")
                        .arg(QString::number(processed), QString::number(total), name)
                  : QStringLiteral("Reconcile\u2026"));
}

void ReconcileRuns::_on_reconcile_done(const ReconcileSummary& done) {
    runs_under_way_ = std::max(0, runs_under_way_ - 1);
    if (done._run_id && jobs_.contains(*done._run_id)) {
        window_.job_cancel->end(jobs_.take(*done._run_id));
    }
    if (done._run_id && *done._run_id != _reconcile_run_id) {
        // A superseded run: its result is not taken over. Once nothing runs any more, its
        // late progress reports must not leave the bar showing work that has ended.
        if (runs_under_way_ == 0) {
            reset_progress();
        }
        return;
    }
    reset_progress();

    AppContext& ctx = window_.ctx();
    try {
        if (ctx.db) {
            ctx.db->close();
        }
    } catch (...) {
    }
    bool reopened = false;
    QString failure;
    try {
        ctx.open_store();
        reopened = true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    if (!reopened) {
        // The old connection stays closed: every later use fails until a run reopens it.
        window_.prompts().critical(
            &window_, QStringLiteral("Database unavailable"),
            database_unavailable_text(join_path(ctx.app_dir, QString::fromLatin1(DB_FILE_NAME)),
                                      failure));
        reset_progress();
        return;
    }

    // Rows the run held back are removed only if the user says so.
    const ReconcileSummary summary = window_.root_controller->_settle_held_back(done);
    window_._reload_preserving_view();
    const QString text = reconcile_summary_text(summary);
    PortablePaths(*ctx.db, ctx.paths, ctx.error_log)._mark_current_exe_dir();
    if (summary._show_popup && summary.failed()) {
        window_.prompts().warning(&window_, QStringLiteral("Reconcile"), text);
    } else if (summary._show_popup) {
        window_.prompts().information(&window_, QStringLiteral("Reconcile"), text);
    } else {
        window_.statusBar()->showMessage(text, 8000);
    }
}
