#include "fileops/import_execution.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/file_name_text.h"
#include "app/library_layout.h"
#include "app/path_flavour.h"
#include "audio/file_kind.h"
#include "audio/hopeless_corrupt.h"
#include "audio/tag_io.h"
#include "audio/tag_writer_client.h"
#include "audio/tag_writer_failure.h"
#include "fileops/cover_copier.h"
#include "fileops/file_transfer.h"
#include "fileops/write_failure.h"
#include "scan/reader_pool.h"
#include "store/store_messages.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr auto PING_INTERVAL = std::chrono::seconds(30);

QString arrow(const QString& from, const QString& to) {
    return from + QStringLiteral(" -> ") + to;
}

// A few distinct reasons are enough to tell the user what went wrong; the log has every item.
void note_reason(ImportCounts& counts, const QString& reason) {
    constexpr qsizetype MAX_REASONS = 3;
    if (!reason.isEmpty() && !counts.reasons.contains(reason) &&
        counts.reasons.size() < MAX_REASONS) {
        counts.reasons << reason;
    }
}

TagSet values_of(const ImportItem& item) {
    const QString composer = item.composer.isEmpty() ? item.artist : item.composer;
    return {item.title, item.album, item.artist, composer, item.genre};
}

// The bytes a tagged copy holds, or its failure as the ordinary copy would throw it.
qint64 size_or_throw(const TagWriteReply::Outcome& out, const QString& source, const QString& to) {
    switch (out.status) {
    case TagWriteReply::Status::Done:
        return out.size;
    case TagWriteReply::Status::Refused:
        throw HopelessCorrupt(out.message.toStdString());
    case TagWriteReply::Status::WriterDied:
        throw TagWriterDied(out.message.toStdString());
    case TagWriteReply::Status::WriteFailed: {
        const QString folder = QFileInfo(to).absolutePath();
        throw_write_failure(QStringLiteral("Cannot write %1").arg(to), out.message, out.error,
                            folder, QFileInfo(source).size());
    }
    case TagWriteReply::Status::Failed:
        break;
    }
    throw std::runtime_error(out.message.toStdString());
}

} // namespace

// Keeps a few batches of copies in flight on the readers, each batch one exchange with the
// reader's tag writer process, which reads the sources and writes the tagged copies into part
// files made here in the targets' folders. Batches go out in plan order, ahead of the naming.
class ImportExecution::Batches {
public:
    // Copies per exchange: with several readers a batch is small enough to keep the naming
    // busy; a lone reader waits on its writer for each batch, so it sends larger ones.
    static constexpr std::size_t SIZE = 8;
    static constexpr std::size_t LONE_READER_SIZE = 32;

    Batches(const ImportExecution& run, const std::vector<const ImportItem*>& items, int readers)
        : run_(run), items_(items),
          size_((readers > 0 ? readers : ReaderPool<Outcomes>::default_readers()) > 1
                    ? SIZE
                    : LONE_READER_SIZE),
          prepared_(items.size()), copies_((items.size() + size_ - 1) / size_),
          members_(copies_.size()), received_(copies_.size(), false), made_dirs_(items.size()),
          kept_(items.size(), false) {
        pool_ = std::make_unique<ReaderPool<Outcomes>>(
            readers, [this](std::size_t batch, const QString&) {
                if (copies_[batch].isEmpty()) {
                    return Outcomes();
                }
                TagWriterClient& writer = TagWriterClient::for_this_thread();
                writer.set_stop(run_.stop_);
                const auto done = qScopeGuard([&writer] { writer.set_stop({}); });
                return writer.copy_tagged(copies_[batch]);
            });
        ahead_ = pool_->readers() > 1 ? std::size_t(2 * pool_->readers()) : 1;
    }

    // Copies not yet named are removed, and so are the folders made ahead for items that
    // did not keep them, when nothing else went there.
    ~Batches() {
        pool_.reset();
        prepared_.clear();
        QStringList unused;
        for (std::size_t i = 0; i < made_dirs_.size(); ++i) {
            if (!kept_[i]) {
                unused += made_dirs_[i];
            }
        }
        std::sort(unused.begin(), unused.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& dir : std::as_const(unused)) {
            QDir().rmdir(dir); // only when empty
        }
    }

    // Item i's folders stay: its turn would have made them too.
    void keep_folders(std::size_t i) { kept_[i] = true; }
    Batches(const Batches&) = delete;
    Batches& operator=(const Batches&) = delete;

    // Item i's copy, once its batch is back.
    Prepared& at(std::size_t i) {
        const std::size_t batch = i / size_;
        for (; sent_ < copies_.size() && sent_ < batch + ahead_; ++sent_) {
            send(sent_);
        }
        while (!received_[batch]) {
            std::optional<ReaderPool<Outcomes>::Done> done = pool_->wait_next();
            receive(*done);
        }
        return prepared_[i];
    }

private:
    using Outcomes = QList<TagWriteReply::Outcome>;

    void send(std::size_t batch) {
        const std::size_t end = std::min(items_.size(), (batch + 1) * size_);
        for (std::size_t i = batch * size_; i < end; ++i) {
            const ImportItem& item = *items_[i];
            if (name_is_not_text(item.source_path)) {
                continue;
            }
            try {
                const QString dest = run_.destination(item);
                const QString folder = QFileInfo(dest).path();
                // An album's tracks share a folder: it is looked at once.
                if (!folders_.contains(folder)) {
                    note_missing_dirs(i, folder);
                    ensure_dir(folder);
                    folders_.insert(folder);
                }
                prepared_[i].part = create_part_file(item.source_path, dest);
                copies_[batch].append(
                    {item.source_path, prepared_[i].part->fileName(), values_of(item)});
                members_[batch].push_back(i);
            } catch (...) {
                prepared_[i] = Prepared(); // its turn will say what is wrong
            }
        }
        pool_->submit(batch, QString());
    }

    void receive(ReaderPool<Outcomes>::Done& done) {
        const std::size_t batch = done.ticket;
        const Outcomes outcomes = done.failure ? Outcomes() : std::move(done.result);
        for (std::size_t k = 0; k < members_[batch].size(); ++k) {
            Prepared& p = prepared_[members_[batch][k]];
            if (qsizetype(k) < outcomes.size() &&
                outcomes[qsizetype(k)].status == TagWriteReply::Status::Done) {
                p.size = outcomes[qsizetype(k)].size;
            } else {
                p = Prepared();
            }
        }
        copies_[batch].clear();
        received_[batch] = true;
    }

    // The folders item i's copy into folder will make, so that they can go again when unused.
    void note_missing_dirs(std::size_t i, QString folder) {
        while (!folder.isEmpty() && !QFileInfo::exists(folder)) {
            made_dirs_[i] << folder;
            const QString parent = QFileInfo(folder).path();
            if (parent == folder) {
                break;
            }
            folder = parent;
        }
    }

    const ImportExecution& run_;
    const std::vector<const ImportItem*>& items_;
    const std::size_t size_;
    std::vector<Prepared> prepared_;
    std::vector<QList<TagWriteRequest::Copy>> copies_; // per batch; read by the readers
    std::vector<std::vector<std::size_t>> members_;    // per batch: the items sent
    std::vector<bool> received_;
    std::size_t sent_ = 0;
    std::size_t ahead_ = 1;
    std::vector<QStringList> made_dirs_; // per item
    QSet<QString> folders_;              // the targets' folders there or made
    std::vector<bool> kept_;
    std::unique_ptr<ReaderPool<Outcomes>> pool_;
};

ImportCounts ImportExecution::run(const ImportPlan& items,
                                  const ImportProgressCallback& progress_cb,
                                  const StopToken& stop) {
    ImportCounts counts;
    counts.left_out = left_out_of(items);
    std::vector<const ImportItem*> included;
    for (const ImportItem& item : items) {
        if (item.include) {
            included.push_back(&item);
        }
    }
    const int total = static_cast<int>(included.size());
    int processed = 0;
    stop_ = stop;
    TagWriterClient::for_this_thread().set_stop(stop);
    const auto unset = qScopeGuard([] { TagWriterClient::for_this_thread().set_stop({}); });
    CoverCopier covers(ops_, items);
    // Without a tag writer no copy can be made: nothing is prepared, and every file that
    // would have been written is an error.
    writer_unavailable_.clear();
    if (!included.empty()) {
        try {
            TagWriterClient::for_this_thread().ensure_started();
        } catch (const TagWriterUnavailable& e) {
            writer_unavailable_ = QString::fromUtf8(e.what());
        }
    }
    std::optional<Batches> batches;
    if (writer_unavailable_.isEmpty()) {
        batches.emplace(*this, included, readers_);
    }
    for (std::size_t i = 0; i < included.size(); ++i) {
        const ImportItem& item = *included[i];
        if (stop.stop_requested()) {
            counts.cancelled = Cancelled{processed, total};
            break;
        }
        const Outcome outcome = import_one(item, batches ? &batches->at(i) : nullptr);
        // A skipped or stopped item leaves no folder behind.
        if (outcome != Outcome::Skipped && outcome != Outcome::Stopped && batches) {
            batches->keep_folders(i);
        }
        switch (outcome) {
        case Outcome::Copied:
            ++counts.copied;
            counts.written << last_written_;
            covers.bring_along(item);
            break;
        case Outcome::Duplicate:
            ++counts.duplicates;
            counts.written << last_written_;
            break;
        case Outcome::Error:
            ++counts.errors;
            note_reason(counts, last_failure_);
            break;
        case Outcome::Skipped:
            ++counts.skipped;
            break;
        case Outcome::DiskFull:
            ++counts.errors;
            note_reason(counts, last_failure_);
            counts.not_done = total - processed - 1;
            break;
        case Outcome::Stopped:
            counts.cancelled = Cancelled{processed, total};
            break;
        }
        if (outcome == Outcome::Stopped) {
            break;
        }
        ++processed;
        if (progress_cb) {
            try {
                progress_cb(processed, total);
            } catch (...) {
                // Progress is only shown; the import goes on without it.
            }
        }
        if (counts.not_done > 0) {
            break;
        }
    }
    return counts;
}

QString ImportExecution::destination(const ImportItem& item) const {
    if (!item.is_duplicate) {
        return item.target_path;
    }
    // The name the plan gave the file, under the rules of every name part.
    return join_path(join_path(duplicate_dir(ops_.root), name_part(item.album, NameLevel::Album)),
                     QFileInfo(item.target_path).fileName());
}

ImportExecution::Outcome ImportExecution::import_one(const ImportItem& item, Prepared* prepared) {
    if (prepared && prepared->size < 0) {
        prepared = nullptr;
    }
    const QString& source = item.source_path;
    // Where the item was when a failure left it, for the error log.
    QString step = QStringLiteral("checking the source");
    try {
        if (name_is_not_text(source)) {
            ops_.log(QStringLiteral("IMPORT_SKIP"),
                     source + QLatin1Char('\n') + QString::fromLatin1(NAME_NOT_TEXT));
            return Outcome::Skipped;
        }
        // A prepared copy was made by the tag writer, which takes only the kinds it can tag.
        if (!prepared) {
            const QString kind = TagIO::sniff_kind(source);
            const FileKind* known = FileKinds::by_id(kind);
            if (!known || !known->taggable()) {
                ops_.log(QStringLiteral("IMPORT_SKIP"),
                         QStringLiteral("%1 kind=%2").arg(source, kind));
                return Outcome::Skipped;
            }
        }
        if (!writer_unavailable_.isEmpty()) {
            throw TagWriterUnavailable(writer_unavailable_.toStdString());
        }
        keep_awake(source);
        const QString dest = destination(item);
        const Outcome success = item.is_duplicate ? Outcome::Duplicate : Outcome::Copied;
        // A prepared copy's folder was made with it; a target path too long takes the
        // ordinary way, which says so.
        if (prepared && (item.is_duplicate || !path_too_long(item.target_path))) {
            step = QStringLiteral("copying and tagging the file");
            if (name_prepared(item, dest, *prepared)) {
                return success;
            }
            prepared = nullptr;
        }
        step = item.is_duplicate ? QStringLiteral("making the folder for duplicates")
                                 : QStringLiteral("making the album folder");
        ensure_dir(QFileInfo(dest).path());
        if (!item.is_duplicate) {
            step = QStringLiteral("checking the target path");
            if (path_too_long(item.target_path)) {
                throw std::runtime_error(QStringLiteral("Target path too long (%1 chars)")
                                             .arg(code_point_count(item.target_path))
                                             .toStdString());
            }
        }
        step = QStringLiteral("copying and tagging the file");
        return copy_and_tag(item, dest, success);
    } catch (const StoppedMidFile&) {
        return Outcome::Stopped;
    } catch (const PermanentWriteError& e) {
        last_failure_ = QString::fromUtf8(e.what());
        ops_.log(QStringLiteral("IMPORT"),
                 arrow(source, item.target_path) + QLatin1Char('\n') + QString::fromUtf8(e.what()));
        return e.cause() == PermanentWriteError::Cause::DiskFull ? Outcome::DiskFull
                                                                 : Outcome::Error;
    } catch (...) {
        last_failure_ = failure_in_words(std::current_exception());
        ops_.log(
            QStringLiteral("IMPORT"),
            arrow(source, item.target_path) + QLatin1Char('\n') +
                full_diagnostic_text(std::current_exception(), QStringLiteral("Import"), step));
        return Outcome::Error;
    }
}

bool ImportExecution::name_prepared(const ImportItem& item, const QString& dest,
                                    Prepared& prepared) {
    try {
        close_part_file(*prepared.part, item.source_path, dest, prepared.size);
        last_written_ = ops_.name_part_free(*prepared.part, dest);
        // A QTemporaryFile keeps its handle until it is destroyed: held to the end of the run,
        // the handles of a large import would use up the process's limit.
        prepared.part.reset();
        return true;
    } catch (...) {
        // The ordinary way tries again, and says what went wrong if it still does.
    }
    prepared.part.reset();
    return false;
}

// The tag writer writes the tagged copy into a part file beside dest, which gets its name
// only when complete, in one step; a file that cannot be tagged is never written.
ImportExecution::Outcome ImportExecution::copy_and_tag(const ImportItem& item, const QString& dest,
                                                       Outcome success) {
    QString destination = dest;
    try {
        last_written_ =
            ops_.copy_retry(item.source_path, dest, [&](const QString& part, const QString& to) {
                destination = to;
                const TagWriteReply::Outcome out =
                    TagWriterClient::for_this_thread()
                        .copy_tagged({{item.source_path, part, values_of(item)}})
                        .front();
                return size_or_throw(out, item.source_path, to);
            });
    } catch (const TagWriterDied&) {
        throw; // not the content's fault alone: an error, not a skip
    } catch (const HopelessCorrupt& e) {
        ops_.log(QStringLiteral("IMPORT_SKIP"), arrow(item.source_path, destination) +
                                                    QLatin1Char('\n') +
                                                    QString::fromUtf8(e.what()));
        return Outcome::Skipped;
    }
    return success;
}

void ImportExecution::keep_awake(const QString& source) {
    const auto now = std::chrono::steady_clock::now();
    if (last_ping_ && now - *last_ping_ <= PING_INTERVAL) {
        return;
    }
    QDirIterator it(QFileInfo(source).path(), QDir::AllEntries | QDir::NoDotAndDotDot);
    if (it.hasNext()) {
        it.next();
    }
    last_ping_ = now;
}
