#pragma once

#include "reconcile/reconcile_summary.h"

#include <QHash>
#include <QObject>
#include <QString>

class MainWindow;

// Starts reconcile runs, follows their progress in the window's progress and status bars,
// and takes over the result of the newest run: fresh store connection, rebuilt tree,
// summary.
class ReconcileRuns : public QObject {
    Q_OBJECT

public:
    explicit ReconcileRuns(MainWindow& window);

    // The newest run's id; 0 before the first run. Only the UI thread touches it.
    qint64 _reconcile_run_id = 0;

    void _reconcile_in_background(bool show_popup = true);
    void _on_reconcile_progress(int processed, int total, const QString& name);
    void _on_reconcile_done(const ReconcileSummary& summary);

    // Runs whose worker has started and not yet reported its end.
    int runs_under_way() const { return runs_under_way_; }

private:
    void reset_progress();

    MainWindow& window_;
    int runs_under_way_ = 0;
    // The Cancel job of each run under way, by run id.
    QHash<qint64, int> jobs_;
};
