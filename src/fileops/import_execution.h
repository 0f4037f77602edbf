#pragma once

#include "fileops/file_ops.h"
#include "fileops/import_counts.h"
#include "fileops/import_item.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>

// One run of an accepted import plan for a FileOps: each included item ends copied, copied
// as a duplicate, skipped or as an error; sources are only read.
class ImportExecution {
public:
    // readers: threads that read and tag sources ahead of the writing, 0 meaning one per
    // core and 1 doing everything on the calling thread. The outcome is the same.
    explicit ImportExecution(const FileOps& ops, int readers = 0) : ops_(ops), readers_(readers) {}

    // Each item is done whole before stop is looked at.
    ImportCounts run(const ImportPlan& items, const ImportProgressCallback& progress_cb,
                     const StopToken& stop = {});

private:
    // DiskFull is an error after which no further copy is tried.
    enum class Outcome { Copied, Duplicate, Error, Skipped, DiskFull };

    // A source read and tagged ahead of its turn; anything unusual (a kind that is not
    // imported, a failed read, a tag that cannot be set) leaves it unprepared, and the item
    // then takes the ordinary way with its retries and messages.
    struct Prepared {
        bool ok = false;
        QByteArray content;
    };
    static Prepared _prepare(const ImportItem& item);

    Outcome _import_one(const ImportItem& item, const Prepared* prepared = nullptr);
    // Copies to dest with the item's tags set; a file that cannot be tagged is not copied.
    Outcome _copy_and_tag(const ImportItem& item, const QString& dest, Outcome success,
                          const Prepared* prepared);
    // Lists the source's folder now and then so a sleeping external drive keeps spinning.
    void _keep_awake(const QString& source);

    const FileOps& ops_;
    const int readers_;
    std::optional<std::chrono::steady_clock::time_point> last_ping_;
    QString last_failure_; // the last failed item's reason, in words
    QString last_written_; // where the last copy went
};
