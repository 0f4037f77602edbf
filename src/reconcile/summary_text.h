#pragma once

#include "reconcile/reconcile_summary.h"

#include <QString>

// What the user is shown when a reconcile run is taken over: counts, then a "Note:" line
// for each problem the run met. No line end at the end.
QString reconcile_summary_text(const ReconcileSummary& summary);

// The text shown when the store cannot be opened again after a run.
QString database_unavailable_text(const QString& db_path, const QString& message);
