#pragma once

#include "app/stop_token.h"

#include <QMetaType>
#include <QString>
#include <optional>

// What one reconcile run reports when it ends; copied through a queued signal.
struct ReconcileSummary {
    int scanned = 0;
    int inserted = 0;
    int updated = 0;
    int removed = 0;
    int titles_from_filename = 0;
    bool _show_popup = true;
    std::optional<qint64> _run_id;
    std::optional<QString> error;
    std::optional<QString> db_warning;
    // Set when the run was stopped before its last file; no stale rows were removed then.
    std::optional<Cancelled> cancelled = std::nullopt;
};

Q_DECLARE_METATYPE(ReconcileSummary)
