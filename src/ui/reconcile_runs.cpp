#include "ui/reconcile_runs.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "context/app_context.h"
#include "playlists/playlist_mirrors.h"
#include "reconcile/reconcile_worker.h"
#include "reconcile/summary_text.h"
#include "store/portable_paths.h"
#include "ui/action_registry.h"
#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/library_root_controller.h"
#include "ui/prompts.h"

#include <QAction>
#include <QPointer>
#include <QStatusBar>
#include <algorithm>

ReconcileRuns::ReconcileRuns(QWidget& window, AppContext& ctx, Prompts& prompts,
                             QStatusBar& status_bar, JobOwner& jobs, JobStatusBar& job_bar,
                             LibraryRootController& root, ActionRegistry& actions)
    : QObject(&window), window_(window), ctx_(ctx), prompts_(prompts), status_bar_(status_bar),
      jobs_(jobs), job_bar_(job_bar), root_(root) {
    connect(actions.add(QStringLiteral("file.reconcile"),
                        QStringLiteral("Reconcile Library with Disk")),
            &QAction::triggered, this, [this] { start(true); });
}

void ReconcileRuns::start(bool show_popup, const QString& done_text, bool tree_in_step) {
    // First of all, so that even a refused run makes every earlier run's result stale.
    const qint64 run_id = ++run_id_;
    done_text_ = done_text;
    // A run still under way may have changed rows the tree does not show yet.
    in_step_run_ = tree_in_step && runs_under_way_ == 0 ? run_id : 0;
    job_bar_.show_busy();

    if (const auto refusal = root_.refusal_for_run()) {
        job_bar_.reset_progress();
        prompts_.warning(&window_, QStringLiteral("Reconcile"), *refusal);
        return;
    }
    ReconcileRequest request;
    request.app_dir = ctx_.app_dir;
    request.root_dir = ctx_.root_dir;
    request.run_id = run_id;
    request.show_popup = show_popup;
    ++runs_under_way_;
    const int job = jobs_.start(
        JobKind::Reconcile,
        [this, request,
         log_path = ctx_.error_log_path](const StopToken& stop) mutable -> JobOwner::Finish {
            request.stop = stop;
            const ErrorLog log(log_path);
            // The owner joins this thread before the window's areas go.
            const ReconcileSummary summary =
                run_reconcile(request, log, [this](int processed, int total, const QString& name) {
                    QMetaObject::invokeMethod(
                        this,
                        [this, processed, total, name] { on_progress(processed, total, name); },
                        Qt::QueuedConnection);
                });
            return [this, summary, log_path](bool quitting) {
                if (quitting) {
                    ErrorLog(log_path).write(QStringLiteral("RECONCILE"),
                                             QStringLiteral("Stopped on quit.\n") +
                                                 reconcile_summary_text(summary));
                    return;
                }
                on_done(summary);
            };
        });
    if (job == 0) {
        // The window is closing: no run starts.
        --runs_under_way_;
        job_bar_.reset_progress();
    }
}

QString ReconcileRuns::partly_scanned_text() {
    return QStringLiteral("The library is only partly scanned: files after that point were not "
                          "read, and tracks whose files are gone were kept. To finish, choose "
                          "File \u2192 Reconcile Library with Disk.");
}

void ReconcileRuns::start_up() {
    // A scan of a folder that is away would find nothing and drop the library.
    if (!ctx_.root_available()) {
        root_.announce_unavailable();
        return;
    }
    PortablePaths portable(*ctx_.db, ctx_.paths, ctx_.error_log);
    if (portable.should_skip_reconcile_on_start()) {
        // The stored paths are relative, so the cache is valid here as it is; the playlists'
        // files name absolute paths and follow the folder.
        portable.mark_current_exe_dir();
        PlaylistMirrors(*ctx_.db, ctx_.paths, ctx_.root_dir, ctx_.error_log).rewrite_all();
        status_bar_.showMessage(
            QStringLiteral("Portable move detected \u2014 using existing cache (no full scan)."),
            8000);
        return;
    }
    start(true);
    start_up_run_ = run_id_;
}

void ReconcileRuns::on_progress(int processed, int total, const QString& name) {
    job_bar_.show_progress(processed, total);
    status_bar_.showMessage(total > 0
                                ? QStringLiteral("Reconcile\u2026 %1/%2: %3")
                                      .arg(QString::number(processed), QString::number(total), name)
                                : QStringLiteral("Reconcile\u2026"));
}

void ReconcileRuns::on_done(const ReconcileSummary& done) {
    runs_under_way_ = std::max(0, runs_under_way_ - 1);
    if (done.run_id && *done.run_id != run_id_) {
        // A superseded run: its result is not taken over. Once nothing runs any more, its
        // late progress reports must not leave the bar showing work that has ended.
        if (runs_under_way_ == 0) {
            job_bar_.reset_progress();
        }
        return;
    }
    job_bar_.reset_progress();
    const bool at_start_up = start_up_run_ != 0 && start_up_run_ == run_id_;
    start_up_run_ = 0;

    try {
        if (ctx_.db) {
            ctx_.db->close();
        }
    } catch (...) {
    }
    bool reopened = false;
    QString failure;
    try {
        ctx_.open_store();
        reopened = true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    if (!reopened) {
        // The old connection stays closed: every later use fails until a run reopens it.
        prompts_.critical(&window_, QStringLiteral("Database unavailable"),
                          database_unavailable_text(
                              join_path(ctx_.app_dir, QString::fromLatin1(DB_FILE_NAME)), failure));
        job_bar_.reset_progress();
        return;
    }

    // Rows the run held back are removed only if the user says so.
    const ReconcileSummary summary = root_.settle_held_back(done);
    emit store_reopened(summary.updated_paths, done.run_id && *done.run_id == in_step_run_ &&
                                                   done.only_updated_listed_rows() &&
                                                   summary.only_updated_listed_rows());
    QString text = reconcile_summary_text(summary);
    if (summary.cancelled) {
        text += QStringLiteral("\n\n") + partly_scanned_text();
    }
    PortablePaths(*ctx_.db, ctx_.paths, ctx_.error_log).mark_current_exe_dir();
    const bool went_well = !summary.failed() && !summary.cancelled;
    Settings* settings = ctx_.settings.get();
    // At start-up, a run that went well shows its box until the user turns that off.
    const bool start_up_box = at_start_up && went_well;
    const bool popup = summary.show_popup &&
                       !(start_up_box && settings && !settings->flag(START_UP_BOX_KEY, true));
    if (popup && summary.failed()) {
        prompts_.warning(&window_, QStringLiteral("Reconcile"), text);
    } else if (popup && start_up_box) {
        if (prompts_.information_with_check(&window_, QStringLiteral("Reconcile"), text,
                                            QStringLiteral("Don't show this at start-up")) &&
            settings) {
            settings->set_flag(START_UP_BOX_KEY, false);
            settings->save();
        }
    } else if (popup) {
        prompts_.information(&window_, QStringLiteral("Reconcile"), text);
    } else if (!done_text_.isEmpty()) {
        // The change that asked for the run is what the user wants to read.
        status_bar_.showMessage(
            went_well ? done_text_ : done_text_ + QStringLiteral(" \u2014 ") + text, 8000);
    } else {
        status_bar_.showMessage(text, 8000);
    }
}
