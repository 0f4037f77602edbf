#pragma once

#include "app/stop_token.h"
#include "fileops/import_item.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Items of a plan that were not taken, for one reason.
struct LeftOut {
    QString reason;
    int count = 0;
};

// Outcome of an import run, in the order the summary shows them.
struct ImportCounts {
    int copied = 0;
    int duplicates = 0;
    int errors = 0;
    int skipped = 0;
    // Items not tried because the disk filled up on the way (counted in none of the above).
    int not_done = 0;
    // Set when the run was stopped before its last item.
    std::optional<Cancelled> cancelled = std::nullopt;
    // Why items failed, in words, each reason once (a read-only library, a full disk), so the
    // summary can say it and not only count it.
    QStringList reasons = {};
    // The plan's unticked items by reason (counted in none of the above).
    std::vector<LeftOut> left_out = {};
    // The copies written (absolute paths), for the undo history.
    QStringList written = {};
};

// The unticked items of a plan grouped by why, in the order the reasons first occur.
std::vector<LeftOut> left_out_of(const ImportPlan& plan);
// One line per reason, such as "Left out: 1 (file name is not valid text; rename it)".
QStringList left_out_lines(const std::vector<LeftOut>& left_out);

Q_DECLARE_METATYPE(ImportCounts)
