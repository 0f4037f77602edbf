#include "reconcile/reconcile_run.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/file_name_text.h"
#include "app/library_layout.h"
#include "app/part_files.h"
#include "app/root_availability.h"
#include "audio/tag_io.h"
#include "fileops/move_journal.h"
#include "reconcile/mass_removal.h"
#include "reconcile/stale_removal.h"
#include "reconcile/store_batch.h"
#include "scan/library_scan.h"
#include "store/library_db.h"
#include "store/store_messages.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

constexpr qint64 MS_IN_NS = 1000000;
// A row without its track number is from before the store kept one: its file is read again.
const QString STORED_STATUS_SQL =
    QStringLiteral("SELECT path, mtime, file_size, track_number IS NULL FROM tracks");
const QString ALL_PATHS_SQL = QStringLiteral("SELECT path FROM tracks");
constexpr auto PING_EVERY = std::chrono::seconds(30);

qsizetype last_separator(const QString& path) {
#if defined(_WIN32)
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    return path.lastIndexOf(QLatin1Char('/'));
#endif
}

// The name without its extension; a name that is all extension (".mp3") stays whole.
QString stem(const QString& name) {
    qsizetype first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.')) {
        ++first;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > first ? name.left(dot) : name;
}

// Empty when the file opens and gives its first bytes.
QString unreadable_reason(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return file.errorString();
    }
    char byte = 0;
    if (file.size() > 0 && file.read(&byte, 1) != 1) {
        return file.errorString();
    }
    return QString();
}

} // namespace

ReconcileRun::ReconcileRun(ReconcileRequest request, const ErrorLog& log,
                           ReconcileProgress progress)
    : request_(std::move(request)), log_(log), progress_(std::move(progress)),
      paths_(request_.app_dir) {
    summary_._show_popup = request_.show_popup;
    summary_._run_id = request_.run_id;
}

ReconcileRun::~ReconcileRun() = default;

ReconcileSummary ReconcileRun::run() noexcept {
    try {
        db_ = std::make_unique<LibraryDB>(request_.app_dir);
        if (!root_is_reachable(request_.root_dir)) {
            summary_.error = QStringLiteral("Library root disappeared during reconcile");
        } else {
            _tidy_interrupted_work();
            _scan_and_store();
            // A stopped run has not seen every file: what it did not list is not stale.
            if (!summary_.cancelled && !root_lost_) {
                _remove_stale();
            }
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        report_to_stderr(QStringLiteral("Reconcile stopped"), failure);
        summary_.failure = failure_in_words(failure);
    }
    _wrap_up();
    return summary_;
}

// What a killed import, tag write or move left behind is put right before the listing.
void ReconcileRun::_tidy_interrupted_work() {
    MoveJournal(request_.app_dir).recover(*db_, paths_, log_);
    // Those below the root are found by the listing, which walks it anyway.
    remove_leftover_part_files(duplicate_dir(request_.root_dir));
}

void ReconcileRun::_scan_and_store() {
    album_ids_.clear();
    // No lock is held while the disk is listed or files are read: writes go in short batches.
    QStringList part_files;
    const QStringList files = scan_library(request_.root_dir, &part_files);
    remove_leftover_part_files(part_files);
    total_ = static_cast<int>(files.size());
    if (progress_) {
        progress_(0, total_, QString());
    }
    listed_.reserve(files.size());
    // One read of every row's time and size: an unchanged file then costs its stat alone.
    stored_status_.clear();
    stored_status_.reserve(files.size());
    db_->query_each(STORED_STATUS_SQL, {}, [&](const RowView& row) {
        stored_status_.insert(row.text(0),
                              StoredStatus{row.is_null(1) || row.is_null(2) || row.int64(3) != 0,
                                           row.int64(1), row.int64(2)});
    });
    StoreBatch batch(*db_);
    batch_ = &batch;
    const auto forget_batch = qScopeGuard([this] { batch_ = nullptr; });
    ScanReaders readers(request_.readers, [this](std::size_t, const QString& path) {
        if (request_.before_read) {
            request_.before_read(path);
        }
        return TagIO::read_for_scan(path);
    });
    // Enough files in flight to keep every reader busy while the first waits for a slow read.
    const std::size_t ahead = std::size_t(64) * std::size_t(readers.readers());
    std::size_t next_ticket = 0;
    for (const QString& path : files) {
        if (request_.stop.stop_requested()) {
            summary_.cancelled = Cancelled{summary_.scanned, total_};
            break;
        }
        if (root_lost_) {
            break;
        }
        _ping_if_due();
        ++summary_.scanned;
        const QString name = path.mid(last_separator(path) + 1);
        const QString stored = paths_.to_rel(path);
        listed_.insert(stored);
        std::optional<PendingFile> pending;
        try {
            pending = _examine(path, name, stored);
        } catch (...) {
            _file_failed(path, QStringLiteral("comparing the file with its row"));
        }
        if (pending) {
            readers.submit(next_ticket++, path);
            waiting_.push_back(std::move(*pending));
        } else {
            _report(name);
        }
        _collect(readers, ahead);
    }
    _collect(readers, 0);
    // Rows of reads that opened their files stand; reads after the root went failed and were
    // not stored, and the next run reads those files again.
    batch.release();
    if (root_lost_) {
        waiting_.clear();
        summary_.error = QStringLiteral("Library root disappeared during reconcile");
    }
    stored_status_ = {};
}

void ReconcileRun::_collect(ScanReaders& readers, std::size_t ahead) {
    for (;;) {
        const bool wait = waiting_.size() > ahead;
        if (wait) {
            // The lock is not kept while a slow read is waited for.
            batch_->release();
        }
        std::optional<ScanReaders::Done> done = wait ? readers.wait_next() : readers.take_next();
        if (!done) {
            return;
        }
        PendingFile& file = waiting_[done->ticket - first_waiting_ticket_];
        file.read = std::move(done->result);
        file.failure = done->failure;
        file.read_done = true;
        _report(file.name);
        // Files are stored in listing order, so ids, album rows and counts come out as a
        // one-thread run would make them.
        while (!waiting_.empty() && waiting_.front().read_done) {
            const PendingFile& next = waiting_.front();
            try {
                if (next.failure) {
                    std::rethrow_exception(next.failure);
                }
                if (!root_lost_) {
                    _store_file(next);
                }
            } catch (...) {
                _file_failed(next.path, next.failure ? QStringLiteral("reading its tags")
                                                     : QStringLiteral("storing its row"));
            }
            waiting_.pop_front();
            ++first_waiting_ticket_;
        }
    }
}

void ReconcileRun::_report(const QString& name) {
    ++reported_;
    if (progress_) {
        progress_(reported_, total_, name);
    }
}

void ReconcileRun::_file_failed(const QString& path, const QString& step) {
    const std::exception_ptr failure = std::current_exception();
    report_to_stderr(QStringLiteral("Reconcile: ") + path, failure);
    log_.write(QStringLiteral("RECONCILE_FILE"),
               path + QLatin1Char('\n') +
                   full_diagnostic_text(failure, QStringLiteral("Reconcile"), step));
}

void ReconcileRun::_ping_if_due() {
    const auto now = std::chrono::steady_clock::now();
    if (!last_ping_ || now - *last_ping_ > PING_EVERY) {
        _keep_awake_ping(request_.root_dir);
        last_ping_ = now;
    }
}

std::optional<ReconcileRun::PendingFile>
ReconcileRun::_examine(const QString& path, const QString& name, const QString& stored) {
    const FileStatus st = file_status(path);
    if (!st.exists) {
        // Listed, yet not there under its text: the name's bytes are not valid text.
        if (name_is_not_text(path)) {
            throw std::runtime_error(NAME_NOT_TEXT);
        }
        _check_root();
        return std::nullopt;
    }
    // An unchanged file's tags and length are not read again.
    const auto row = stored_status_.constFind(stored);
    const bool found = row != stored_status_.constEnd();
    // Milliseconds are compared: many copying tools keep no finer time, and a portable move
    // copied with one of them is not read again whole.
    const bool unchanged = found && !row->unknown && row->mtime / MS_IN_NS == st.mtime / MS_IN_NS &&
                           row->size == st.size;
    if (unchanged) {
        return std::nullopt;
    }
    PendingFile file;
    file.path = path;
    file.name = name;
    file.stored = stored;
    file.st = st;
    file.found = found;
    return file;
}

void ReconcileRun::_check_root() {
    if (!root_lost_ && !root_is_reachable(request_.root_dir)) {
        root_lost_ = true;
    }
}

void ReconcileRun::_store_file(const PendingFile& file) {
    const TagIO::ScanRead& read = file.read;
    if (read.unreadable) {
        // A file that could not be opened or read whole would store as untagged: its row
        // stays as it was, and a root that went away stops the run.
        _check_root();
        if (root_lost_) {
            return;
        }
        ++summary_.unreadable;
        QString reason = unreadable_reason(file.path);
        if (reason.isEmpty()) {
            reason = QStringLiteral("a read ended before the end of the file");
        }
        log_.write(QStringLiteral("RECONCILE_FILE"), file.path + QLatin1Char('\n') +
                                                         QStringLiteral("Cannot read the file: ") +
                                                         reason);
        return;
    }
    QString title = read.tags.title;
    if (title.isEmpty()) {
        title = stem(file.name);
        ++summary_.titles_from_filename;
    }
    const QString artist =
        read.tags.artist.isEmpty() ? QStringLiteral("NO_ARTIST") : read.tags.artist;
    const QString genre = read.tags.genre.isEmpty() ? QStringLiteral("TO_DO") : read.tags.genre;
    const QString composer = read.tags.composer.isEmpty() ? artist : read.tags.composer;
    batch_->begin_write();
    const qint64 album_id = _album_id(file.path, artist, genre, composer);

    db_->upsert_track(album_id, title, artist, genre, composer, read.duration_ms, file.st.size,
                      file.stored, file.name, file.st.mtime, file.st.ctime, read.numbers);
    ++(file.found ? summary_.updated : summary_.inserted);
    try {
        batch_->wrote();
    } catch (...) {
        // The batch's album rows went with it.
        album_ids_.clear();
        throw;
    }
}

// A folder's album row is written once per run, from the first of its files the run stores;
// the album tag plays no part.
qint64 ReconcileRun::_album_id(const QString& path, const QString& artist, const QString& genre,
                               const QString& composer) {
    const QString folder = path.left(last_separator(path));
    const QString key = paths_.to_rel(folder);
    const auto it = album_ids_.constFind(key);
    if (it != album_ids_.constEnd()) {
        return it.value();
    }
    const QString name = folder.mid(last_separator(folder) + 1);
    const qint64 id = db_->upsert_album(name, artist, genre, composer, key);
    album_ids_.insert(key, id);
    return id;
}

void ReconcileRun::_remove_stale() {
    // A root that went away during the run lists nothing: its files are not stale.
    if (!root_is_reachable(request_.root_dir)) {
        summary_.error = QStringLiteral("Library root disappeared during reconcile");
        return;
    }
    try {
        QStringList stale;
        int stored_rows = 0;
        db_->query_each(ALL_PATHS_SQL, {}, [&](const RowView& row) {
            ++stored_rows;
            QString path = row.text(0);
            if (!listed_.contains(path)) {
                stale.push_back(std::move(path));
            }
        });
        // A file that a rename or an edit moved here after the listing is not stale: its row
        // followed it, with its playlist entries.
        stale.removeIf([&](const QString& stored) {
            const QString abs = paths_.to_abs(stored);
            return path_is_within(abs, request_.root_dir) && safe_exists(abs);
        });
        summary_.stored_tracks = stored_rows;
        if (!request_.allow_mass_removal && is_mass_removal(stale.size(), stored_rows)) {
            summary_.held_back = stale;
            return;
        }
        const StaleRemoval::Result removal =
            StaleRemoval(*db_, paths_, request_.root_dir, log_).remove(stale);
        summary_.removed += removal.removed;
        if (removal.root_lost) {
            summary_.error = QStringLiteral("Library root disappeared during reconcile");
        }
        if (removal.failure) {
            std::rethrow_exception(removal.failure);
        }
    } catch (const SqliteError& e) {
        if (!e.is_operational()) {
            throw;
        }
        const QString message = QString::fromUtf8(e.what());
        summary_.db_warning = QStringLiteral("Skipped stale-row cleanup: ") + message;
        log_.write(QStringLiteral("RECONCILE_DB"), message);
    }
}

void ReconcileRun::_wrap_up() noexcept {
    if (!db_) {
        return;
    }
    try {
        if (db_->_bulk_mode) {
            db_->end_bulk();
        }
    } catch (...) {
    }
    try {
        db_->close();
    } catch (...) {
    }
}
