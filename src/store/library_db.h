#pragma once

#include "app/sleeper.h"
#include "app/track_numbers.h"
#include "store/sqlite_error.h"
#include "store/store_row.h"
#include "store/track_record.h"

#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class TransactionGuard;
struct sqlite3;
struct sqlite3_stmt;

// Typed access to the current row of a statement while it is stepped (no copies).
class RowView {
public:
    explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}
    int size() const;
    bool is_null(int i) const;
    qint64 int64(int i) const;
    QString text(int i) const;
    // Raw UTF-8 bytes of a text column, valid until the next step.
    std::string_view utf8(int i) const;
    QVariant value(int i) const;

private:
    sqlite3_stmt* stmt_;
};

// Told while a statement waits for another connection's lock, so a window can say why it
// is not answering; giving_up is set on the last call before the wait fails.
struct BusyWait {
    QString db_path;
    int waited_ms = 0;
    bool giving_up = false;
    int limit_ms = 0; // how long the wait may last before it is given up
};
using BusyHook = std::function<void(const BusyWait&)>;

struct LibraryDBOptions {
    Sleeper sleeper = real_sleeper();
    int busy_timeout_ms = 30000;
    BusyHook on_busy;
    // For commands that only look: the file is opened read-only and never created or
    // changed, so they work in a folder that cannot be written. A missing store reads as an
    // empty library.
    bool read_only = false;
};

// A store written by a later version of the program: it is left as it is.
class StoreTooNew : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One SQLite connection to library.sqlite3 in the application folder. Used only by the
// thread that opened it.
class LibraryDB {
public:
    explicit LibraryDB(const QString& folder, LibraryDBOptions options = {});
    ~LibraryDB();
    LibraryDB(const LibraryDB&) = delete;
    LibraryDB& operator=(const LibraryDB&) = delete;

    QString db_path;
    bool bulk_mode = false;

    // The version of the store's layout this build writes (PRAGMA user_version).
    static const int SCHEMA_VERSION;

    void connect();
    void post_connect_pragmas();
    void init_schema();
    int schema_version();
    // True when the tracks have their track, disc and year columns: always, but for an older
    // store opened read-only, which is read as it is.
    bool has_track_numbers() const { return has_track_numbers_; }
    void reopen();

    void begin_bulk();
    void end_bulk();

    void set_meta(const QString& key, const QString& value);
    // The stored value (a stored null as a null QVariant), or def when there is no row.
    QVariant get_meta(const QString& key, const QVariant& def = QVariant());

    qint64 upsert_album(const QString& name, const QString& artist, const QString& genre,
                        const QString& composer, const QString& path);
    // Stores the record's row (its album_id set; id and the album's fields are not written),
    // or brings the row already under its path up to date keeping its id; returns the id.
    qint64 upsert_track(const TrackRecord& record);
    void remove_track_by_path(const QString& path);
    // Deletes the row under the path at once, without waiting on a busy store; returns
    // whether there was one.
    bool remove_track_at(const QString& path);
    // Deletes a row under the path other than keep_id (left from a file deleted outside the
    // program); returns whether there was one.
    bool remove_other_track_at(const QString& path, qint64 keep_id);
    // Makes the next reconcile read the file again whatever its time and size say.
    void mark_for_reread(const QString& path);
    void update_track_path_title(const QString& old_path, const QString& new_path,
                                 const QString& new_filename,
                                 const std::optional<QString>& new_title = std::nullopt);
    // Gives a row a new path and file name, keeping its id and everything else.
    void move_track_row(qint64 id, const QString& new_path, const QString& new_filename);
    // Rows of tracks and albums at or below the stored folder from move to the folder to,
    // as a folder moved on disk; sep is the stored paths' separator.
    void move_stored_folder(const QString& from, const QString& to, QChar sep);

    enum class Wait { No, OnBusy };
    // The id of the row under the stored path. Wait::OnBusy tries again while the store is
    // locked or failing, as the writes that follow a file's move do.
    std::optional<qint64> track_id_at(const QString& path, Wait wait = Wait::No);
    // Whether the row with this id is under this path.
    bool track_is_at(qint64 id, const QString& path);
    // Every track with its album's fields, in table order, handed over without a copy of the
    // whole library; the record is reused between calls.
    void for_each_track(const std::function<void(const TrackRecord&)>& visit);
    std::vector<TrackRecord> all_tracks();
    std::optional<TrackRecord> track_at(const QString& path);
    qint64 track_count();
    // What the reconcile compares a file with: each row's path, file time and size, and
    // whether it must be read again whatever they say (marked, or from before the track
    // numbers were kept).
    struct FileStamp {
        qint64 mtime = 0;
        qint64 size = 0;
        bool unknown = false;
    };
    void
    for_each_file_stamp(const std::function<void(const QString& path, const FileStamp&)>& visit);

    void commit();
    void rollback();
    // Used by TransactionGuard, which owns every transaction.
    void begin(bool immediate);
    void close();
    bool is_open() const { return conn_ != nullptr; }
    bool in_transaction() const;
    qint64 last_insert_rowid() const;
    // Why the store's file cannot be written (marked read-only, a read-only drive, no
    // permission); empty when it can. Such a store is opened to read only and refuses every
    // write at once.
    const QString& write_refused_because() const { return write_obstacle_; }
    static QString write_obstacle(const QString& path);
    // Throws the store's read-only failure when its file cannot be written: for work that
    // would write throughout and should refuse before it starts.
    void check_writable() const;
    // How long a statement waits for another connection's lock before it fails.
    int busy_limit_ms() const { return options_.busy_timeout_ms; }
    void set_busy_limit_ms(int ms) { options_.busy_timeout_ms = ms; }

    // The stored track number of the track at a stored path; 0 when unknown.
    int track_number_of(const QString& path);

    // Writes a meta value at once, without waiting on a busy store; for use inside a
    // transaction the caller owns.
    void put_meta(const QString& key, const QString& value);
    void remove_meta(const QString& key);

private:
    // SQL text runs only through the store's own classes (store_sql.h).
    friend class StoreSql;

    StoreRows exec_retry(const QString& sql, const QVariantList& params = {}, bool commit = false,
                         int attempts = 15);
    // Direct use of the connection, without retry (only the busy timeout protects it).
    // A write outside a transaction is committed at once, or rolled back when it fails.
    StoreRows execute(const QString& sql, const QVariantList& params = {});
    // Steps a query and hands each row to visit without copying it.
    void query_each(const QString& sql, const QVariantList& params,
                    const std::function<void(const RowView&)>& visit);
    int changes() const;

    struct Fresh {};
    // Makes the store file in place, as create_store_file does in its staging folder.
    LibraryDB(const QString& folder, LibraryDBOptions options, Fresh);

    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool writes = false;
        std::shared_ptr<const QStringList> columns;
    };
    Cached& prepare(const QString& sql);
    void bind_all(sqlite3_stmt* stmt, const QVariantList& params);
    [[noreturn]] void fail(int rc);
    void exec_plain(const char* sql);
    void finalize_all();
    // Opens conn on the file (or a "file:" URI); a failure leaves conn closed.
    void open_file(const QString& path, bool read_only);
    void set_up_connection();
    // A new store is built in a folder of its own and then moved into place, so no other
    // process ever sees a half-made file (a 0-byte store is refused).
    void create_store_file();

    void install_busy_handler();
    static int on_busy(void* self, int count);

    LibraryDBOptions options_;
    std::unordered_map<QString, Cached> cache_;
    std::unique_ptr<TransactionGuard> bulk_;
    std::chrono::steady_clock::time_point busy_since_;
    const QString& full_read_sql();

    sqlite3* conn_ = nullptr;
    int store_version_ = 0;
    QString full_read_sql_;
    bool fresh_ = false;
    bool has_track_numbers_ = true;
    QString write_obstacle_;
};
