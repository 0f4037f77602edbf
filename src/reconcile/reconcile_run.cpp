#include "reconcile/reconcile_run.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/file_name_text.h"
#include "app/library_layout.h"
#include "app/part_files.h"
#include "app/root_availability.h"
#include "audio/tag_io.h"
#include "fileops/move_journal.h"
#include "playlists/playlist_mirrors.h"
#include "reconcile/mass_removal.h"
#include "reconcile/stale_removal.h"
#include "reconcile/store_batch.h"
#include "reconcile/track_identities.h"
#include "scan/library_scan.h"
#include "store/library_db.h"
#include "store/missing_entries.h"
#include "store/store_messages.h"

#include <QFile>
#include <QScopeGuard>

#include <QThread>

#include <algorithm>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

namespace {

constexpr qint64 MS_IN_NS = 1000000;
constexpr auto PING_EVERY = std::chrono::seconds(30);
// Files go to the readers this many at a time: one task and one wake-up per batch.
constexpr std::size_t READ_BATCH = 16;
// How long a wait for the readers may keep the store's lock before letting it go.
constexpr std::chrono::milliseconds HOLD_WHILE_WAITING{20};
// Set in the transaction that relinks a row, cleared once the playlists' mirror files name
// the new paths: a run that dies in between leaves the next one to write them.
const QString MIRRORS_PENDING = QStringLiteral("relinked_mirrors_pending");

// Calls work(i) for every i below count, spread over the cores in contiguous runs; returns
// once all are done.
void for_each_on_every_core(qsizetype count, const std::function<void(qsizetype)>& work) {
    // Below this, starting a thread costs more than it saves.
    constexpr qsizetype MIN_PER_THREAD = 1000;
    const qsizetype threads =
        std::clamp<qsizetype>(count / MIN_PER_THREAD, 1, QThread::idealThreadCount());
    std::vector<std::future<void>> others;
    const auto run = [&](qsizetype part) {
        for (qsizetype i = count * part / threads; i < count * (part + 1) / threads; ++i) {
            work(i);
        }
    };
    for (qsizetype part = 1; part < threads; ++part) {
        others.push_back(std::async(std::launch::async, run, part));
    }
    run(0);
    for (std::future<void>& other : others) {
        other.get();
    }
}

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

// The title a file is stored with: its tag, or its name when the tag is empty.
QString stored_title(const QString& tag, const QString& name) {
    return tag.isEmpty() ? stem(name) : tag;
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
    summary_.show_popup = request_.show_popup;
    summary_.run_id = request_.run_id;
}

ReconcileRun::~ReconcileRun() = default;

ReconcileSummary ReconcileRun::run() noexcept {
    try {
        db_ = std::make_unique<LibraryDB>(request_.app_dir);
        db_->check_writable();
        if (!root_is_reachable(request_.root_dir)) {
            summary_.error = QStringLiteral("Library root disappeared during reconcile");
        } else {
            tidy_interrupted_work();
            scan_and_store();
            // A stopped run has not seen every file: what it did not list is not stale.
            if (!summary_.cancelled && !root_lost_) {
                remove_stale();
            }
            finish_playlists();
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        report_to_stderr(QStringLiteral("Reconcile stopped"), failure);
        summary_.failure = failure_in_words(failure);
    }
    wrap_up();
    return summary_;
}

// What a killed import, tag write or move left behind is put right before the listing.
void ReconcileRun::tidy_interrupted_work() {
    MoveJournal(request_.app_dir).recover(*db_, paths_, log_);
    write_pending_mirrors(true);
    // Those below the root are found by the listing, which walks it anyway.
    remove_leftover_part_files(duplicate_dir(request_.root_dir));
}

void ReconcileRun::scan_and_store() {
    album_ids_.clear();
    // No lock is held while the disk is listed or files are read: writes go in short batches.
    // One read of every row's time and size, beside the listing: an unchanged file then costs
    // its stat alone, and the rows whose files were not listed are the stale ones.
    std::future<QHash<QString, StoredStatus>> stored_status =
        std::async(std::launch::async, [this] { return read_stored_status(); });
    QStringList part_files;
    QStringList files;
    try {
        files = scan_library(request_.root_dir, &part_files);
    } catch (...) {
        stored_status.wait();
        throw;
    }
    stored_status_ = stored_status.get();
    remove_leftover_part_files(part_files);
    total_ = static_cast<int>(files.size());
    if (progress_) {
        progress_(0, total_, QString());
    }
    std::vector<QString> stored_paths(std::size_t(files.size()));
    std::vector<FileStatus> statuses(std::size_t(files.size()));
    for_each_on_every_core(files.size(), [&](qsizetype i) {
        stored_paths[std::size_t(i)] = paths_.to_rel(files.at(i));
        statuses[std::size_t(i)] = file_status(files.at(i));
    });
    for (const QString& stored : stored_paths) {
        const auto row = stored_status_.find(stored);
        if (row != stored_status_.end()) {
            row->listed = true;
        }
    }
    identities_ = std::make_unique<TrackIdentities>(*db_);
    find_gone(stored_paths);
    StoreBatch batch(*db_);
    batch_ = &batch;
    const auto forget_batch = qScopeGuard([this] { batch_ = nullptr; });
    ScanReaders readers(
        request_.readers,
        [this](std::size_t, const QString& path) {
            if (request_.before_read) {
                request_.before_read(path);
            }
            // The identity is read while the file is at hand: once it is gone, nothing can
            // tell it again.
            FileRead read{TagIO::read_for_scan(path, true), std::nullopt};
            read.identity = std::move(read.tags.identity);
            return read;
        },
        READ_BATCH);
    // Enough files in flight to keep every reader busy while the first waits for a slow read.
    const std::size_t ahead = std::size_t(64) * std::size_t(readers.readers());
    std::size_t next_ticket = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& path = files.at(i);
        if (request_.stop.stop_requested()) {
            summary_.cancelled = Cancelled{summary_.scanned, total_};
            break;
        }
        if (root_lost_) {
            break;
        }
        ping_if_due();
        ++summary_.scanned;
        const QString name = path.mid(last_separator(path) + 1);
        const QString& stored = stored_paths[std::size_t(i)];
        std::optional<PendingFile> pending;
        try {
            pending = examine(path, name, stored, statuses[std::size_t(i)]);
        } catch (...) {
            file_failed(path, QStringLiteral("comparing the file with its row"));
        }
        if (pending) {
            readers.submit(next_ticket++, path);
            waiting_.push_back(std::move(*pending));
        } else {
            report(name);
        }
        collect(readers, ahead);
    }
    collect(readers, 0);
    // A stopped run leaves the held files to the next one, which finds them new again.
    if (!summary_.cancelled && !root_lost_) {
        relink_held();
    }
    held_.clear();
    // Rows of reads that opened their files stand; reads after the root went failed and were
    // not stored, and the next run reads those files again.
    batch.release();
    if (root_lost_) {
        waiting_.clear();
        summary_.error = QStringLiteral("Library root disappeared during reconcile");
    }
    if (relink_failed_) {
        write_pending_mirrors(true);
    } else if (!relinked_.isEmpty()) {
        write_pending_mirrors(false);
    }
}

void ReconcileRun::collect(ScanReaders& readers, std::size_t ahead) {
    for (;;) {
        std::optional<ScanReaders::Done> done;
        if (waiting_.size() <= ahead) {
            done = readers.take_next();
        } else {
            // The lock is not kept while a slow read is waited for; the readers' usual pace
            // keeps it, so the rows go in a few large commits, not one per batch read.
            done = readers.wait_next_for(HOLD_WHILE_WAITING);
            if (!done) {
                batch_->release();
                done = readers.wait_next();
            }
        }
        if (!done) {
            return;
        }
        PendingFile& file = waiting_[done->ticket - first_waiting_ticket_];
        file.read = std::move(done->result);
        file.failure = done->failure;
        file.read_done = true;
        report(file.name);
        // Files are stored in listing order, so ids, album rows and counts come out as a
        // one-thread run would make them.
        while (!waiting_.empty() && waiting_.front().read_done) {
            PendingFile& next = waiting_.front();
            try {
                if (next.failure) {
                    std::rethrow_exception(next.failure);
                }
                if (!next.found && !next.read.tags.unreadable && !moved_.empty() &&
                    moved_.may_match(found_file(next))) {
                    held_.push_back(std::move(next));
                } else if (!root_lost_) {
                    store_file(next);
                }
            } catch (...) {
                file_failed(next.path, next.failure ? QStringLiteral("reading its tags")
                                                    : QStringLiteral("storing its row"));
            }
            waiting_.pop_front();
            ++first_waiting_ticket_;
        }
    }
}

void ReconcileRun::report(const QString& name) {
    ++reported_;
    if (progress_) {
        progress_(reported_, total_, name);
    }
}

void ReconcileRun::file_failed(const QString& path, const QString& step) {
    const std::exception_ptr failure = std::current_exception();
    report_to_stderr(QStringLiteral("Reconcile: ") + path, failure);
    log_.write(QStringLiteral("RECONCILE_FILE"),
               path + QLatin1Char('\n') +
                   full_diagnostic_text(failure, QStringLiteral("Reconcile"), step));
}

void ReconcileRun::ping_if_due() {
    const auto now = std::chrono::steady_clock::now();
    if (!last_ping_ || now - *last_ping_ > PING_EVERY) {
        keep_awake_ping(request_.root_dir);
        last_ping_ = now;
    }
}

QHash<QString, ReconcileRun::StoredStatus> ReconcileRun::read_stored_status() {
    QHash<QString, StoredStatus> out;
    db_->for_each_file_stamp([&](const QString& path, const LibraryDB::FileStamp& stamp) {
        out.insert(path, StoredStatus{stamp.unknown, stamp.mtime, stamp.size});
    });
    return out;
}

std::optional<ReconcileRun::PendingFile> ReconcileRun::examine(const QString& path,
                                                               const QString& name,
                                                               const QString& stored,
                                                               const FileStatus& st) {
    if (!st.exists) {
        // Listed, yet not there under its text: the name's bytes are not valid text.
        if (name_is_not_text(path)) {
            throw std::runtime_error(NAME_NOT_TEXT);
        }
        check_root();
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

void ReconcileRun::check_root() {
    if (!root_lost_ && !root_is_reachable(request_.root_dir)) {
        root_lost_ = true;
    }
}

void ReconcileRun::store_file(const PendingFile& file, int* count) {
    const TagIO::ScanRead& read = file.read.tags;
    if (read.unreadable) {
        // A file that could not be opened or read whole would store as untagged: its row
        // stays as it was, and a root that went away stops the run.
        check_root();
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
    const QString title = stored_title(read.tags.title, file.name);
    if (read.tags.title.isEmpty()) {
        ++summary_.titles_from_filename;
    }
    const QString artist =
        read.tags.artist.isEmpty() ? QStringLiteral("NO_ARTIST") : read.tags.artist;
    const QString genre = read.tags.genre.isEmpty() ? QStringLiteral("TO_DO") : read.tags.genre;
    const QString composer = read.tags.composer.isEmpty() ? artist : read.tags.composer;
    batch_->begin_write();
    const qint64 album_id = album_id_for(file.path, artist, genre, composer);

    TrackRecord row;
    row.album_id = album_id;
    row.title = title;
    row.artist = artist;
    row.genre = genre;
    row.composer = composer;
    row.duration_ms = read.duration_ms;
    row.file_size = file.st.size;
    row.path = file.stored;
    row.filename = file.name;
    row.mtime = file.st.mtime;
    row.ctime = file.st.ctime;
    row.numbers = read.numbers;
    const qint64 id = db_->upsert_track(row);
    identities_->put(id, file.read.identity);
    if (!count && !file.found && file.read.identity) {
        arrivals_.push_back({id, file.read.identity->audio_bytes, file.read.identity->hash});
    }
    ++(count ? *count : file.found ? summary_.updated : summary_.inserted);
    if (!count && file.found) {
        if (summary_.updated <= ReconcileSummary::UPDATED_PATHS_KEPT) {
            summary_.updated_paths.push_back(file.stored);
        } else {
            summary_.updated_paths.clear();
        }
    }
    try {
        batch_->wrote();
    } catch (...) {
        // The batch's album rows went with it.
        album_ids_.clear();
        throw;
    }
}

void ReconcileRun::find_gone(const std::vector<QString>& stored_paths) {
    // A run that finds no new file has no moves to look for, and reads nothing for them.
    const bool any_new = std::any_of(stored_paths.cbegin(), stored_paths.cend(),
                                     [&](const QString& p) { return !stored_status_.contains(p); });
    if (!any_new) {
        return;
    }
    for (auto it = stored_status_.cbegin(); it != stored_status_.cend(); ++it) {
        // A row whose file is still there (outside the root, or back since the listing) has
        // not moved: a new file with the same audio is a copy.
        if (it->listed || file_status(paths_.to_abs(it.key())).exists) {
            continue;
        }
        if (std::optional<MovedTracks::Gone> gone = identities_->row(it.key())) {
            moved_.add_gone(std::move(*gone));
        }
    }
}

MovedTracks::Found ReconcileRun::found_file(const PendingFile& file) const {
    MovedTracks::Found found;
    found.stored = file.stored;
    found.identity = file.read.identity;
    found.file_size = file.st.size;
    found.duration_ms = file.read.tags.duration_ms;
    found.filename = file.name;
    found.title = stored_title(file.read.tags.tags.title, file.name);
    return found;
}

void ReconcileRun::relink_held() {
    if (held_.empty()) {
        return;
    }
    std::vector<MovedTracks::Found> found;
    found.reserve(held_.size());
    for (const PendingFile& file : held_) {
        found.push_back(found_file(file));
    }
    const MovedTracks::Decision decision = moved_.decide(found);
    for (const MovedTracks::Ambiguous& group : decision.ambiguous) {
        QStringList detail{QStringLiteral("Not relinked: the same audio is in more than one "
                                          "file, so the moved track cannot be told.")};
        for (const QString& stored : group.gone) {
            detail << QStringLiteral("Missing: ") + paths_.to_abs(stored);
        }
        for (const QString& stored : group.found) {
            detail << QStringLiteral("Found: ") + paths_.to_abs(stored);
        }
        log_.write(QStringLiteral("RECONCILE_RELINK"), detail.join(QLatin1Char('\n')));
    }
    bool failed = false;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        const PendingFile& file = held_[i];
        try {
            if (decision.relink[i]) {
                relink(file, moved_.gone()[*decision.relink[i]]);
            } else {
                store_file(file);
            }
        } catch (...) {
            failed = true;
            file_failed(file.path, decision.relink[i] ? QStringLiteral("relinking its row")
                                                      : QStringLiteral("storing its row"));
        }
    }
    if (failed) {
        relink_failed_ = true;
        // A failed write may have taken other relinks of its batch with it: the rows they
        // were to take over stay for the next run, which finds the files new again.
        for (const std::optional<std::size_t>& g : decision.relink) {
            if (g) {
                kept_gone_.insert(moved_.gone()[*g].stored);
            }
        }
    }
}

void ReconcileRun::relink(const PendingFile& file, const MovedTracks::Gone& gone) {
    if (!safe_exists(file.path)) {
        // Gone again, or the library went: the row waits for a run that sees the file.
        check_root();
        throw std::runtime_error("The file is no longer there");
    }
    batch_->begin_write();
    // Looked at under the lock: a file put back where it was keeps its row, and a row that an
    // edit gave the new path since the listing is not overwritten; the file is then new.
    const bool still_there = db_->track_is_at(gone.id, gone.stored);
    const bool place_free = !db_->track_id_at(file.stored);
    if (!still_there || !place_free || safe_exists(paths_.to_abs(gone.stored))) {
        store_file(file);
        return;
    }
    db_->move_track_row(gone.id, file.stored, file.name);
    db_->put_meta(MIRRORS_PENDING, QStringLiteral("1"));
    // Its old path no longer names a row: not stale.
    stored_status_[gone.stored].listed = true;
    // The row now stands where the file is: stored like a changed file, it takes the new
    // folder's album and the file's tags, and keeps its id and so its playlist entries.
    store_file(file, &summary_.relinked);
    relinked_.push_back(file.stored);
}

void ReconcileRun::write_pending_mirrors(bool all) {
    try {
        if (all && !db_->get_meta(MIRRORS_PENDING).isValid()) {
            return;
        }
        PlaylistMirrors mirrors(*db_, paths_, request_.root_dir, log_);
        if (all) {
            mirrors.rewrite_all();
        } else {
            mirrors.rewrite(mirrors.holding(relinked_));
        }
        db_->remove_meta(MIRRORS_PENDING);
    } catch (...) {
        // The mark stays, and the next run writes the files again.
        report_to_stderr(QStringLiteral("Reconcile: playlist files"), std::current_exception());
    }
}

// A folder's album row is written once per run, from the first of its files the run stores;
// the album tag plays no part.
qint64 ReconcileRun::album_id_for(const QString& path, const QString& artist, const QString& genre,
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

void ReconcileRun::remove_stale() {
    // A root that went away during the run lists nothing: its files are not stale.
    if (!root_is_reachable(request_.root_dir)) {
        summary_.error = QStringLiteral("Library root disappeared during reconcile");
        return;
    }
    try {
        // The rows as the run began, and those it added since.
        QStringList stale;
        const int stored_rows = int(stored_status_.size()) + summary_.inserted;
        for (auto it = stored_status_.cbegin(); it != stored_status_.cend(); ++it) {
            if (!it->listed) {
                stale.push_back(it.key());
            }
        }
        stale.sort();
        // A file that a rename or an edit moved here after the listing is not stale: its row
        // followed it, with its playlist entries.
        stale.removeIf([&](const QString& stored) {
            if (kept_gone_.contains(stored)) {
                return true;
            }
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

void ReconcileRun::finish_playlists() noexcept {
    if (root_lost_ || !root_is_reachable(request_.root_dir)) {
        return;
    }
    try {
        // Entries whose files came back (put back where they were, or found elsewhere by
        // their audio) are linked to them again.
        MissingEntries::relink_by_path(*db_);
        MissingEntries::relink_by_identity(*db_, arrivals_);
    } catch (...) {
        report_to_stderr(QStringLiteral("Reconcile: missing playlist entries"),
                         std::current_exception());
    }
    PlaylistMirrors(*db_, paths_, request_.root_dir, log_).rewrite_all();
}

void ReconcileRun::wrap_up() noexcept {
    if (!db_) {
        return;
    }
    try {
        if (db_->bulk_mode) {
            db_->end_bulk();
        }
    } catch (...) {
    }
    try {
        db_->close();
    } catch (...) {
    }
}
