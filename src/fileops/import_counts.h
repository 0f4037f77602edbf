#pragma once

#include "app/stop_token.h"

#include <QMetaType>
#include <QStringList>
#include <optional>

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
};

Q_DECLARE_METATYPE(ImportCounts)
