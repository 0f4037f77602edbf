/*
 * Groups the unticked items of a plan by the wording of their reason, then turns each group into
 * one summary line.
 */
#include "fileops/import_counts.h"

#include <algorithm>

namespace {

// A stated issue wins over the duplicate flag, so a duplicate with an issue is counted under the
// issue.
QString reason_of(const ImportItem& item) {
    if (!item.issue.isEmpty()) {
        // The Issue column's words, read inside a sentence.
        return item.issue.left(1).toLower() + item.issue.mid(1);
    }
    return item.is_duplicate ? QStringLiteral("duplicate") : QStringLiteral("unticked");
}

} // namespace

std::vector<LeftOut> left_out_of(const ImportPlan& plan) {
    std::vector<LeftOut> out;
    for (const ImportItem& item : plan) {
        if (item.include) {
            continue;
        }
        const QString reason = reason_of(item);
        // The linear search keeps the groups in order of first occurrence.
        auto it = std::find_if(out.begin(), out.end(),
                               [&reason](const LeftOut& l) { return l.reason == reason; });
        if (it == out.end()) {
            out.push_back({reason, 1});
        } else {
            ++it->count;
        }
    }
    return out;
}

QStringList left_out_lines(const std::vector<LeftOut>& left_out) {
    QStringList lines;
    for (const LeftOut& l : left_out) {
        // The reason is inserted last, so a "%1" inside it is not taken for a placeholder.
        lines << QStringLiteral("Left out: %1 (%2)").arg(l.count).arg(l.reason);
    }
    return lines;
}
