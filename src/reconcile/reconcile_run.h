#pragma once

#include "app/error_log.h"
#include "app/file_status.h"
#include "app/stored_paths.h"
#include "audio/audio_identity.h"
#include "audio/tag_io.h"
#include "reconcile/moved_tracks.h"
#include "reconcile/reconcile_summary.h"
#include "reconcile/reconcile_worker.h"
#include "scan/reader_pool.h"
#include "store/missing_entries.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

class LibraryDB;
class StoreBatch;
class TrackIdentities;

// One reconcile run: brings the store's tracks in line with the audio files under the
// library root, on the calling thread, with a store connection of its own.
class ReconcileRun {
public:
    ReconcileRun(ReconcileRequest request, const ErrorLog& log, ReconcileProgress progress);
    ~ReconcileRun();
    ReconcileRun(const ReconcileRun&) = delete;
    ReconcileRun& operator=(const ReconcileRun&) = delete;

    // The whole run; never throws. The summary carries the counts reached even when the run
    // stops early.
    ReconcileSummary run() noexcept;

private:
    // What a reader learns of a file: its tags and length, and what its audio is.
    struct FileRead {
        TagIO::ScanRead tags;
        std::optional<AudioIdentity> identity;
    };
    using ScanReaders = ReaderPool<FileRead>;

    // A listed file that is new or changed: its tags are read by the pool while it waits for
    // its turn to be stored, which keeps the listing order.
    struct PendingFile {
        QString path;
        QString name;
        QString stored;
        FileStatus st;
        bool found = false; // the store already has a row for it
        bool read_done = false;
        FileRead read;
        std::exception_ptr failure;
    };

    // Each stored row's time and size as the run began (unknown when marked for re-reading),
    // and whether the listing found its file (or a relink took it): the one read of the rows
    // the run makes.
    struct StoredStatus {
        bool unknown = true;
        qint64 mtime = 0;
        qint64 size = 0;
        bool listed = false;
    };

    void tidy_interrupted_work();
    void scan_and_store();
    // The cheap half of a file's step: its status and the row lookup. Gives the file when its
    // tags are to be read, nothing when it vanished or is unchanged.
    std::optional<PendingFile> examine(const QString& path, const QString& name,
                                       const QString& stored, const FileStatus& st);
    // Every row's time and size, read once.
    QHash<QString, StoredStatus> read_stored_status();
    // The store half of a file's step, once its tags are read; counted in `count` when given,
    // else as inserted or updated.
    void store_file(const PendingFile& file, int* count = nullptr);
    // Rows whose files are gone, when there are new files they may have moved to.
    void find_gone(const std::vector<QString>& stored_paths);
    MovedTracks::Found found_file(const PendingFile& file) const;
    // The new files held back as possible moves: each one-to-one match takes over its gone
    // row, the others are stored as new.
    void relink_held();
    void relink(const PendingFile& file, const MovedTracks::Gone& gone);
    // Mirror files of the playlists whose tracks were relinked, from a run that died before
    // it wrote them, or from this one.
    void write_pending_mirrors(bool all);
    // Takes back finished reads, reporting each, and stores the waiting files whose turn has
    // come; returns once at most `ahead` files wait.
    void collect(ScanReaders& readers, std::size_t ahead);
    void report(const QString& name);
    // Notes a library root that has gone away: the run then stores and removes nothing more.
    void check_root();
    void file_failed(const QString& path, const QString& step);
    qint64 album_id_for(const QString& path, const QString& artist, const QString& genre,
                        const QString& composer);
    void remove_stale();
    // Missing playlist entries whose files are back are linked again, and the playlists'
    // files made to hold what the store holds.
    void finish_playlists() noexcept;
    void wrap_up() noexcept;
    void ping_if_due();

    ReconcileRequest request_;
    const ErrorLog& log_;
    ReconcileProgress progress_;
    StoredPaths paths_;
    ReconcileSummary summary_;
    std::unique_ptr<LibraryDB> db_;
    QHash<QString, qint64> album_ids_;
    QHash<QString, StoredStatus> stored_status_;
    std::deque<PendingFile> waiting_;
    std::unique_ptr<TrackIdentities> identities_;
    MovedTracks moved_;
    std::vector<PendingFile> held_;
    // Tracks stored as new, with their audio: a missing playlist entry may be one of them.
    std::vector<MissingEntries::Arrival> arrivals_;
    // Stored paths of the rows relinked, and gone rows kept for the next run to relink.
    QStringList relinked_;
    QSet<QString> kept_gone_;
    bool relink_failed_ = false;
    std::size_t first_waiting_ticket_ = 0;
    int total_ = 0;
    int reported_ = 0;
    StoreBatch* batch_ = nullptr; // the loop's write batch, while the loop runs
    bool root_lost_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_ping_;
};
