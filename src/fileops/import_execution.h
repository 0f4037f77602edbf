#pragma once

#include "fileops/file_ops.h"
#include "fileops/import_counts.h"
#include "fileops/import_item.h"

#include <chrono>
#include <optional>

// One run of an accepted import plan for a FileOps: each included item ends copied, copied
// as a duplicate, skipped or as an error; sources are only read.
class ImportExecution {
public:
    explicit ImportExecution(const FileOps& ops) : ops_(ops) {}

    ImportCounts run(const ImportPlan& items, const ImportProgressCallback& progress_cb);

private:
    // DiskFull is an error after which no further copy is tried.
    enum class Outcome { Copied, Duplicate, Error, Skipped, DiskFull };

    Outcome _import_one(const ImportItem& item);
    // Copies to dest with the item's tags set; a file that cannot be tagged is not copied.
    Outcome _copy_and_tag(const ImportItem& item, const QString& dest, Outcome success);
    // Lists the source's folder now and then so a sleeping external drive keeps spinning.
    void _keep_awake(const QString& source);

    const FileOps& ops_;
    std::optional<std::chrono::steady_clock::time_point> last_ping_;
};
