#pragma once

#include "app/sleeper.h"
#include "store/sqlite_error.h"
#include "store/store_row.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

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

struct LibraryDBOptions {
    Sleeper sleeper = real_sleeper();
    int busy_timeout_ms = 30000;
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
    sqlite3* conn = nullptr;
    bool _bulk_mode = false;

    void _connect();
    void _post_connect_pragmas();
    void init_schema();
    void _reopen();

    StoreRows _exec_retry(const QString& sql, const QVariantList& params = {}, bool commit = false,
                          int attempts = 15);

    void begin_bulk();
    void end_bulk();

    void set_meta(const QString& key, const QString& value);
    // The stored value (a stored null as a null QVariant), or def when there is no row.
    QVariant get_meta(const QString& key, const QVariant& def = QVariant());

    qint64 upsert_album(const QString& name, const QString& artist, const QString& genre,
                        const QString& composer, const QString& path);
    qint64 upsert_track(qint64 album_id, const QString& title, const QString& artist,
                        const QString& genre, const QString& composer, qint64 duration_ms,
                        qint64 file_size, const QString& path, const QString& filename,
                        qint64 mtime, qint64 ctime);
    void remove_track_by_path(const QString& path);
    void update_track_path_title(const QString& old_path, const QString& new_path,
                                 const QString& new_filename,
                                 const std::optional<QString>& new_title = std::nullopt);
    StoreRows get_tracks_join_albums();

    // Direct use of the connection, without retry (only the busy timeout protects it).
    // A write opens a deferred transaction when none is open, which stays open until commit.
    StoreRows execute(const QString& sql, const QVariantList& params = {});
    // Steps a query and hands each row to visit without copying it.
    void query_each(const QString& sql, const QVariantList& params,
                    const std::function<void(const RowView&)>& visit);
    void commit();
    void rollback();
    void close();
    bool is_open() const { return conn != nullptr; }
    bool in_transaction() const;
    qint64 last_insert_rowid() const;

    // The statement that reads every track with its album fields, in table order.
    static const QString TRACKS_JOIN_ALBUMS_SQL;

private:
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

    LibraryDBOptions options_;
    std::unordered_map<QString, Cached> cache_;
};
