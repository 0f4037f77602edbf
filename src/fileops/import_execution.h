#pragma once

#include "fileops/file_ops.h"
#include "fileops/import_counts.h"
#include "fileops/import_item.h"

#include <QString>
#include <QTemporaryFile>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

// One run of an accepted import plan for a FileOps: each included item ends copied, copied
// as a duplicate, skipped or as an error; sources are only read.
class ImportExecution {
public:
    // readers: threads that hand batches of copies to their tag writer process ahead of the
    // naming, 0 meaning one per core and 1 doing everything on the calling thread. The
    // outcome is the same.
    explicit ImportExecution(const FileOps& ops, int readers = 0) : ops_(ops), readers_(readers) {}

    // Stops between items once stop is requested, and inside a long copy too: that item is
    // then not done and leaves nothing behind.
    ImportCounts run(const ImportPlan& items, const ImportProgressCallback& progress_cb,
                     const StopToken& stop = {});

private:
    // DiskFull is an error after which no further copy is tried.
    // Stopped: the copy was stopped on request and nothing of it is left.
    enum class Outcome { Copied, Duplicate, Error, Skipped, DiskFull, Stopped };

    // A tagged copy written ahead of its turn into a part file in its target's folder, to be
    // named in plan order. Anything unusual (a kind that is not imported, a failed read, a
    // tag that cannot be set) leaves it unprepared, and the item then takes the ordinary way
    // with its retries and messages.
    struct Prepared {
        std::unique_ptr<QTemporaryFile> part;
        qint64 size = -1; // the bytes the tag writer wrote into part; -1 when it did not
    };
    class Batches;

    // The run's stop, also for the tag writers of the threads that copy ahead.
    StopToken stop_;

    // The path the item's copy is meant to get: its target, or its place among the duplicates.
    QString destination(const ImportItem& item) const;
    Outcome import_one(const ImportItem& item, Prepared* prepared = nullptr);
    // Gives a prepared copy its name at dest (or the next free one); false when that failed
    // and the copy is gone.
    bool name_prepared(const ImportItem& item, const QString& dest, Prepared& prepared);
    // Copies to dest with the item's tags set; a file that cannot be tagged is not copied.
    Outcome copy_and_tag(const ImportItem& item, const QString& dest, Outcome success);
    // Lists the source's folder now and then so a sleeping external drive keeps spinning.
    void keep_awake(const QString& source);

    const FileOps& ops_;
    const int readers_;
    std::optional<std::chrono::steady_clock::time_point> last_ping_;
    QString last_failure_;       // the last failed item's reason, in words
    QString last_written_;       // where the last copy went
    QString writer_unavailable_; // why the tag writer cannot be started, when it cannot
};
