#include "fileops/import_execution.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/file_name_text.h"
#include "app/library_layout.h"
#include "app/path_flavour.h"
#include "audio/tag_io.h"
#include "fileops/cover_copier.h"
#include "fileops/write_failure.h"
#include "scan/reader_pool.h"
#include "store/store_messages.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>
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

} // namespace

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
    // Sources are read and tagged on the readers a few items ahead, while the files are
    // written one by one in plan order, each complete before it gets its name.
    ReaderPool<Prepared> readers(readers_, [&included](std::size_t ticket, const QString&) {
        return _prepare(*included[ticket]);
    });
    const bool ahead_of_writing = readers.readers() > 1;
    const std::size_t ahead = std::size_t(2) * std::size_t(readers.readers());
    std::vector<std::optional<Prepared>> prepared(included.size());
    std::size_t submitted = 0;
    int processed = 0;
    CoverCopier covers(ops_, items);
    for (std::size_t i = 0; i < included.size(); ++i) {
        const ImportItem& item = *included[i];
        if (stop.stop_requested()) {
            counts.cancelled = Cancelled{processed, total};
            break;
        }
        Outcome outcome;
        if (ahead_of_writing) {
            for (; submitted < included.size() && submitted < i + ahead; ++submitted) {
                readers.submit(submitted, included[submitted]->source_path);
            }
            while (!prepared[i]) {
                std::optional<ReaderPool<Prepared>::Done> done = readers.wait_next();
                prepared[done->ticket] = done->failure ? Prepared() : std::move(done->result);
            }
            const Prepared ready = std::move(*prepared[i]);
            prepared[i].reset();
            outcome = _import_one(item, &ready);
        } else {
            outcome = _import_one(item);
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

ImportExecution::Prepared ImportExecution::_prepare(const ImportItem& item) {
    Prepared out;
    try {
        const QString kind = TagIO::_sniff_kind(item.source_path);
        if (kind != QStringLiteral("mp3") && kind != QStringLiteral("mp4")) {
            return out;
        }
        QFile in(item.source_path);
        if (!in.open(QIODevice::ReadOnly)) {
            return out;
        }
        QByteArray content = in.readAll();
        if (in.error() != QFileDevice::NoError) {
            return out;
        }
        const QString composer = item.composer.isEmpty() ? item.artist : item.composer;
        out.content = TagIO::with_tags(item.target_path, content, item.title, item.album,
                                       item.artist, composer, item.genre);
        out.ok = true;
    } catch (...) {
        out = Prepared();
    }
    return out;
}

ImportExecution::Outcome ImportExecution::_import_one(const ImportItem& item,
                                                      const Prepared* prepared) {
    if (prepared && !prepared->ok) {
        prepared = nullptr;
    }
    const QString& source = item.source_path;
    // Where the item was when a failure left it, for the error log.
    QString step = QStringLiteral("checking the source");
    try {
        if (name_is_not_text(source)) {
            ops_._log(QStringLiteral("IMPORT_SKIP"),
                      source + QLatin1Char('\n') + QString::fromLatin1(NAME_NOT_TEXT));
            return Outcome::Skipped;
        }
        // A prepared source has already been sniffed as one of the two kinds.
        if (!prepared) {
            const QString kind = TagIO::_sniff_kind(source);
            if (kind != QStringLiteral("mp3") && kind != QStringLiteral("mp4")) {
                ops_._log(QStringLiteral("IMPORT_SKIP"),
                          QStringLiteral("%1 kind=%2").arg(source, kind));
                return Outcome::Skipped;
            }
        }
        _keep_awake(source);
        // The name the plan gave the file, under the rules of every name part.
        const QString name = QFileInfo(item.target_path).fileName();
        if (item.is_duplicate) {
            const QString folder =
                join_path(duplicate_dir(ops_.root), name_part(item.album, NameLevel::Album));
            step = QStringLiteral("making the folder for duplicates");
            ensure_dir(folder);
            step = QStringLiteral("copying and tagging the file");
            return _copy_and_tag(item, join_path(folder, name), Outcome::Duplicate, prepared);
        }
        step = QStringLiteral("making the album folder");
        ensure_dir(QFileInfo(item.target_path).path());
        step = QStringLiteral("checking the target path");
        if (path_too_long(item.target_path)) {
            throw std::runtime_error(QStringLiteral("Target path too long (%1 chars)")
                                         .arg(code_point_count(item.target_path))
                                         .toStdString());
        }
        step = QStringLiteral("copying and tagging the file");
        return _copy_and_tag(item, item.target_path, Outcome::Copied, prepared);
    } catch (const PermanentWriteError& e) {
        last_failure_ = QString::fromUtf8(e.what());
        ops_._log(QStringLiteral("IMPORT"), arrow(source, item.target_path) + QLatin1Char('\n') +
                                                QString::fromUtf8(e.what()));
        return e.cause() == PermanentWriteError::Cause::DiskFull ? Outcome::DiskFull
                                                                 : Outcome::Error;
    } catch (...) {
        last_failure_ = failure_in_words(std::current_exception());
        ops_._log(
            QStringLiteral("IMPORT"),
            arrow(source, item.target_path) + QLatin1Char('\n') +
                full_diagnostic_text(std::current_exception(), QStringLiteral("Import"), step));
        return Outcome::Error;
    }
}

// The tags are set on the copy's content before it is written, so the copy appears under its
// name complete and tagged, in one write; a file that cannot be tagged is never written.
ImportExecution::Outcome ImportExecution::_copy_and_tag(const ImportItem& item, const QString& dest,
                                                        Outcome success, const Prepared* prepared) {
    const QString composer = item.composer.isEmpty() ? item.artist : item.composer;
    QString destination = dest;
    try {
        last_written_ =
            ops_._copy_retry(item.source_path, dest, [&](QByteArray& content, const QString& to) {
                destination = to;
                // The tagged bytes do not depend on the name they get.
                content = prepared ? prepared->content
                                   : TagIO::with_tags(to, content, item.title, item.album,
                                                      item.artist, composer, item.genre);
            });
    } catch (const HopelessCorrupt& e) {
        ops_._log(QStringLiteral("IMPORT_SKIP"), arrow(item.source_path, destination) +
                                                     QLatin1Char('\n') +
                                                     QString::fromUtf8(e.what()));
        return Outcome::Skipped;
    }
    return success;
}

void ImportExecution::_keep_awake(const QString& source) {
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
