#pragma once

#include "reconcile/reconcile_summary.h"

#include <QObject>
#include <QString>

class ActionRegistry;
class AppContext;
class JobOwner;
class JobStatusBar;
class LibraryRootController;
class Prompts;
class QStatusBar;
class QWidget;

// Starts reconcile runs ("file.reconcile"), follows their progress in the job and status
// bars, and takes over the result of the newest run: fresh store connection, summary.
class ReconcileRuns : public QObject {
    Q_OBJECT

public:
    ReconcileRuns(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                  JobOwner& jobs, JobStatusBar& job_bar, LibraryRootController& root,
                  ActionRegistry& actions);

    // done_text: what a run without a box says in the status bar when it went well, in place
    // of its summary (the change that asked for it). tree_in_step: the tree already shows every
    // change the window made to the store (a rename shown in place), so if the run only re-reads
    // a few rows and nothing ran beside it, its end may show those rows in place of a rebuild.
    void start(bool show_popup = true, const QString& done_text = QString(),
               bool tree_in_step = false);
    // At start-up: a run, unless the root is away or the library was moved as a whole (its
    // stored paths are relative, so the cache is valid as it is). Its box offers "Don't show
    // this at start-up"; once ticked, a run that went well says so in the status bar.
    void start_up();
    // The settings key of that choice; absent or true: the box shows.
    static constexpr const char* START_UP_BOX_KEY = "show_reconcile_at_start_up";
    void on_progress(int processed, int total, const QString& name);
    void on_done(const ReconcileSummary& summary);
    // Added to the summary of a cancelled run: what was left undone and how to finish it.
    static QString partly_scanned_text();

    // The newest run's id; 0 before the first run. Only the UI thread touches it.
    qint64 run_id() const { return run_id_; }
    // Runs whose worker has started and not yet reported its end.
    int runs_under_way() const { return runs_under_way_; }

signals:
    // The newest run's result is in the store, and the store open again: the tree follows.
    // When only_rows is set the run changed nothing but the rows at changed_rows (maybe none),
    // which the tree may show in place.
    void store_reopened(const QStringList& changed_rows, bool only_rows);

private:
    QWidget& window_;
    AppContext& ctx_;
    Prompts& prompts_;
    QStatusBar& status_bar_;
    JobOwner& jobs_;
    JobStatusBar& job_bar_;
    LibraryRootController& root_;
    qint64 run_id_ = 0;
    int runs_under_way_ = 0;
    // The run started with the tree in step and nothing else under way; 0 when none.
    qint64 in_step_run_ = 0;
    // The start-up run's id until its result is shown; 0 otherwise.
    qint64 start_up_run_ = 0;
    // done_text of the newest run.
    QString done_text_;
};
