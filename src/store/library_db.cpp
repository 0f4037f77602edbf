#include "store/library_db.h"

#include "app/app_paths.h"
#include "app/part_files.h"
#include "app/path_flavour.h"
#include "store/playlist_positions.h"
#include "store/schema_migrations.h"
#include "store/track_columns.h"
#include "store/transaction_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <sqlite3.h>

#if !defined(_WIN32)
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The layout as first released (store version 0); later changes are migration steps.
const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS albums ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " artist TEXT,"
    " genre TEXT,"
    " composer TEXT,"
    " path TEXT NOT NULL UNIQUE)",
    "CREATE TABLE IF NOT EXISTS tracks ("
    " id INTEGER PRIMARY KEY,"
    " album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,"
    " title TEXT NOT NULL,"
    " artist TEXT,"
    " genre TEXT,"
    " composer TEXT,"
    " duration_ms INTEGER,"
    " file_size INTEGER,"
    " path TEXT NOT NULL UNIQUE,"
    " filename TEXT NOT NULL,"
    " mtime INTEGER,"
    " ctime INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_album ON tracks(album_id)",
    "CREATE TABLE IF NOT EXISTS playlists ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE)",
    "CREATE TABLE IF NOT EXISTS playlist_tracks ("
    " playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,"
    " track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " PRIMARY KEY (playlist_id, track_id))",
    "CREATE INDEX IF NOT EXISTS idx_playlist_tracks_pos ON playlist_tracks(playlist_id, position)",
    "CREATE TABLE IF NOT EXISTS meta ("
    " key TEXT PRIMARY KEY,"
    " value TEXT)",
};

bool starts_write(const QString& sql) {
    const QString head = sql.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
    return head == QStringLiteral("INSERT") || head == QStringLiteral("UPDATE") ||
           head == QStringLiteral("DELETE") || head == QStringLiteral("REPLACE");
}

QVariant column_value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT:
        return QVariant(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                              sqlite3_column_bytes(stmt, i)));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                   sqlite3_column_bytes(stmt, i)));
    default:
        return QVariant();
    }
}

// Waits between busy calls, as SQLite's own busy timeout spaces them.
int busy_delay_ms(int count) {
    static const int DELAYS[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int N = sizeof(DELAYS) / sizeof(DELAYS[0]);
    return DELAYS[std::min(count, N - 1)];
}

// SQLite takes a file too short for its header (a 0-byte file too) for a new, empty store,
// and would write one over it: every playlist would seem gone. Such a file is refused as
// the damaged file it is, in SQLite's own words for one.
void refuse_if_not_a_store(const QString& path) {
    static const QByteArray MAGIC("SQLite format 3\0", 16);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return; // SQLite's own open says why
    }
    const QByteArray head = file.read(MAGIC.size());
    if (file.error() != QFileDevice::NoError) {
        return;
    }
    if (head != MAGIC) {
        throw SqliteError(SQLITE_NOTADB, sqlite3_errstr(SQLITE_NOTADB), path.toStdString());
    }
}

// Resets a statement when the scope ends, whatever happened while stepping it.
struct ResetGuard {
    sqlite3_stmt* stmt;
    ~ResetGuard() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

} // namespace

int RowView::size() const {
    return sqlite3_column_count(stmt_);
}
bool RowView::is_null(int i) const {
    return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}
qint64 RowView::int64(int i) const {
    return sqlite3_column_int64(stmt_, i);
}
std::string_view RowView::utf8(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string_view();
}
QString RowView::text(int i) const {
    const std::string_view v = utf8(i);
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}
QVariant RowView::value(int i) const {
    return column_value(stmt_, i);
}

LibraryDB::LibraryDB(const QString& folder, LibraryDBOptions options)
    : db_path(join_path(folder, QString::fromLatin1(DB_FILE_NAME))), options_(std::move(options)) {
    connect();
}

LibraryDB::LibraryDB(const QString& folder, LibraryDBOptions options, Fresh)
    : db_path(join_path(folder, QString::fromLatin1(DB_FILE_NAME))), options_(std::move(options)),
      fresh_(true) {
    connect();
}

const int LibraryDB::SCHEMA_VERSION = latest_schema_version();

LibraryDB::~LibraryDB() {
    close();
}

void LibraryDB::fail(int rc) {
    const char* msg = conn_ ? sqlite3_errmsg(conn_) : sqlite3_errstr(rc);
    const int code = conn_ ? sqlite3_extended_errcode(conn_) : rc;
    throw SqliteError(code, msg ? msg : "unknown SQLite failure", db_path.toStdString(),
                      conn_ ? sqlite3_system_errno(conn_) : 0);
}

void LibraryDB::exec_plain(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(conn_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqliteError(sqlite3_extended_errcode(conn_), msg, db_path.toStdString(),
                          sqlite3_system_errno(conn_));
    }
}

int LibraryDB::on_busy(void* self_ptr, int count) {
    auto* self = static_cast<LibraryDB*>(self_ptr);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        self->busy_since_ = now;
    }
    const int waited = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - self->busy_since_).count());
    const int limit = self->options_.busy_timeout_ms;
    const bool giving_up = waited >= limit;
    const int delay = std::min(busy_delay_ms(count), std::max(limit - waited, 1));
    // Told on the first wait, about once a second after it, and when giving up.
    const bool tell = count == 0 || giving_up || waited / 1000 != (waited + delay) / 1000;
    if (self->options_.on_busy && tell) {
        try {
            self->options_.on_busy({self->db_path, waited, giving_up, limit});
        } catch (...) {
        }
    }
    if (giving_up) {
        return 0;
    }
    sqlite3_sleep(delay);
    return 1;
}

void LibraryDB::install_busy_handler() {
    sqlite3_busy_handler(conn_, &LibraryDB::on_busy, this);
}

void LibraryDB::open_file(const QString& path, bool read_only) {
    sqlite3* db = nullptr;
    const bool uri = path.startsWith(QStringLiteral("file:"));
    const QByteArray native = (uri ? path : QDir::toNativeSeparators(path)).toUtf8();
    const int flags =
        (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        (uri ? SQLITE_OPEN_URI : 0) | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(native.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        const int os = db ? sqlite3_system_errno(db) : 0;
        sqlite3_close_v2(db);
        throw SqliteError(code, msg + " (" + native.toStdString() + ")", db_path.toStdString(), os);
    }
    conn_ = db;
    sqlite3_extended_result_codes(conn_, 1);
    sqlite3_busy_timeout(conn_, options_.busy_timeout_ms);
}

QString LibraryDB::write_obstacle(const QString& path) {
#if defined(_WIN32)
    const QFileInfo info(path);
    return info.exists() && !info.isWritable() ? QStringLiteral("the file is marked read-only")
                                               : QString();
#else
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        return QString();
    }
    // No one may write it: the user's own mark, kept also by a user the system lets pass.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return QStringLiteral("the file is marked read-only");
    }
    if (::access(native.constData(), W_OK) == 0) {
        return QString();
    }
    if (errno == EROFS) {
        return QStringLiteral("the drive is read-only");
    }
    if (errno == EACCES || errno == EPERM) {
        return QStringLiteral("you may not write to the file");
    }
    return QString();
#endif
}

void LibraryDB::check_writable() const {
    if (!write_obstacle_.isEmpty()) {
        throw SqliteError(SQLITE_READONLY, write_obstacle_.toStdString(), db_path.toStdString());
    }
}

void LibraryDB::create_store_file() {
    const QString folder = QFileInfo(db_path).path();
    QTemporaryDir staging(join_path(folder, QStringLiteral(".bramble-new-store-XXXXXX")));
    if (!staging.isValid()) {
        return; // the open below reports why the folder cannot take a store
    }
    // Held while it is filled: the next start removes one a killed process left, never this.
    const FolderHold hold(staging.path());
    try {
        LibraryDBOptions fresh_options;
        fresh_options.busy_timeout_ms = options_.busy_timeout_ms;
        // Closing the only connection folds the write-ahead log into the file.
        LibraryDB fresh(staging.path(), fresh_options, Fresh{});
    } catch (...) {
        if (QFileInfo::exists(staging.path())) {
            throw;
        }
        return; // taken for a leftover before it was held: the store is made in place
    }
    // Never over a store another process made meanwhile: that one is used as it is.
    QFile::rename(join_path(staging.path(), QString::fromLatin1(DB_FILE_NAME)), db_path);
}

void LibraryDB::connect() {
    if (QFileInfo::exists(db_path)) {
        refuse_if_not_a_store(db_path);
    } else if (!options_.read_only && !fresh_) {
        create_store_file();
    }
    const bool in_memory = options_.read_only && !QFileInfo::exists(db_path);
    // A store that cannot be written is read as it is; its writes are refused at once rather
    // than tried again and again.
    write_obstacle_ = in_memory || options_.read_only ? QString() : write_obstacle(db_path);
    const bool read_only = (options_.read_only && !in_memory) || !write_obstacle_.isEmpty();
    open_file(in_memory ? QStringLiteral(":memory:") : db_path, read_only);
    try {
        set_up_connection();
    } catch (const SqliteError& e) {
        close();
        if (!read_only || (!options_.read_only && !write_obstacle_.isEmpty()) ||
            (e.primary_code() != SQLITE_CANTOPEN && e.primary_code() != SQLITE_READONLY)) {
            throw;
        }
        // A write-ahead-log store in a folder that cannot be written, with no shared-memory
        // file beside it: no writer is at work (one would have made that file), so it is
        // read as a file that does not change.
        open_file(QString::fromUtf8(QUrl::fromLocalFile(db_path).toEncoded()) +
                      QStringLiteral("?immutable=1"),
                  true);
        try {
            set_up_connection();
        } catch (...) {
            close();
            throw;
        }
    } catch (...) {
        close();
        throw;
    }
}

void LibraryDB::set_up_connection() {
    post_connect_pragmas();
    // After the pragmas: setting busy_timeout replaces any handler.
    install_busy_handler();
    init_schema();
    store_version_ = schema_version();
    has_track_numbers_ = store_version_ >= 2;
    full_read_sql_.clear();
}

void LibraryDB::post_connect_pragmas() {
    exec_plain("PRAGMA foreign_keys=ON");
    const std::string busy = "PRAGMA busy_timeout=" + std::to_string(options_.busy_timeout_ms);
    exec_plain(busy.c_str());
    // The journal mode is kept in the file; a read-only connection cannot set it.
    if (!sqlite3_db_readonly(conn_, "main")) {
        exec_plain("PRAGMA journal_mode=WAL");
    }
    exec_plain("PRAGMA synchronous=NORMAL");
    exec_plain("PRAGMA temp_store=MEMORY");
    // Room for the path index of a large library: a scan inserts and looks up across all of
    // it. Pages are taken only as they are used.
    exec_plain("PRAGMA cache_size=-16384");
    commit();
}

int LibraryDB::schema_version() {
    return static_cast<int>(execute(QStringLiteral("PRAGMA user_version")).front()[0].toInt());
}

void LibraryDB::init_schema() {
    const auto refuse_if_newer = [this](int version) {
        if (version > SCHEMA_VERSION) {
            throw StoreTooNew(
                QStringLiteral("The library database %1 was written by a newer version of Bramble "
                               "(store version %2; this version knows up to %3). It was left "
                               "unchanged: use the newer version of Bramble with this folder.")
                    .arg(QDir::toNativeSeparators(db_path))
                    .arg(version)
                    .arg(SCHEMA_VERSION)
                    .toStdString());
        }
    };
    int version = schema_version();
    refuse_if_newer(version);
    // Read-only: an older layout is read as it is; the next writing open brings it up to date.
    if (version == SCHEMA_VERSION || sqlite3_db_readonly(conn_, "main") == 1) {
        return;
    }
    if (version == 0) {
        TransactionGuard tx(*this, TransactionGuard::Mode::Immediate);
        for (const char* statement : SCHEMA) {
            exec_plain(statement);
        }
        tx.commit();
    }
    for (const MigrationStep& step : migration_steps()) {
        // Each step re-reads the version inside its own write transaction, so two connections
        // opening an old store at once apply every step once.
        TransactionGuard tx(*this, TransactionGuard::Mode::Immediate);
        version = schema_version();
        refuse_if_newer(version);
        if (step.version <= version) {
            continue;
        }
        for (const char* statement : step.statements) {
            exec_plain(statement);
        }
        exec_plain(("PRAGMA user_version=" + std::to_string(step.version)).c_str());
        tx.commit();
    }
}

void LibraryDB::finalize_all() {
    for (auto& [sql, cached] : cache_) {
        sqlite3_finalize(cached.stmt);
    }
    cache_.clear();
}

void LibraryDB::close() {
    if (!conn_) {
        return;
    }
    bulk_.reset();
    finalize_all();
    sqlite3_close_v2(conn_);
    conn_ = nullptr;
}

void LibraryDB::reopen() {
    try {
        close();
    } catch (...) {
    }
    connect();
}

bool LibraryDB::in_transaction() const {
    return conn_ && sqlite3_get_autocommit(conn_) == 0;
}

qint64 LibraryDB::last_insert_rowid() const {
    return conn_ ? sqlite3_last_insert_rowid(conn_) : 0;
}

LibraryDB::Cached& LibraryDB::prepare(const QString& sql) {
    if (!conn_) {
        throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    }
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        return it->second;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(conn_, text.constData(), static_cast<int>(text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(rc);
    }
    if (!stmt) {
        throw SqliteError(SQLITE_MISUSE, "Empty statement");
    }
    Cached cached;
    cached.stmt = stmt;
    cached.writes = starts_write(sql);
    QStringList columns;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        columns << QString::fromUtf8(sqlite3_column_name(stmt, i));
    }
    cached.columns = std::make_shared<const QStringList>(columns);
    return cache_.emplace(sql, cached).first->second;
}

void LibraryDB::bind_all(sqlite3_stmt* stmt, const QVariantList& params) {
    if (params.size() != sqlite3_bind_parameter_count(stmt)) {
        throw SqliteError(SQLITE_RANGE, "Incorrect number of bindings supplied.");
    }
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& v = params.at(i);
        const int n = i + 1;
        int rc = SQLITE_OK;
        if (v.isNull()) {
            rc = sqlite3_bind_null(stmt, n);
        } else {
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Long:
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(stmt, n, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(stmt, n, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = v.toByteArray();
                rc = sqlite3_bind_blob64(stmt, n, bytes.constData(),
                                         static_cast<sqlite3_uint64>(bytes.size()),
                                         SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray utf8 = v.toString().toUtf8();
                rc = sqlite3_bind_text64(stmt, n, utf8.constData(),
                                         static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            }
            }
        }
        if (rc != SQLITE_OK) {
            fail(rc);
        }
    }
}

StoreRows LibraryDB::execute(const QString& sql, const QVariantList& params) {
    StoreRows rows;
    Cached& cached = prepare(sql);
    const auto columns = cached.columns;
    const int count = static_cast<int>(columns->size());
    query_each(sql, params, [&](const RowView& row) {
        QVariantList values;
        values.reserve(count);
        for (int i = 0; i < count; ++i) {
            values << row.value(i);
        }
        rows.emplace_back(columns, std::move(values));
    });
    return rows;
}

void LibraryDB::query_each(const QString& sql, const QVariantList& params,
                           const std::function<void(const RowView&)>& visit) {
    Cached& cached = prepare(sql);
    sqlite3_stmt* stmt = cached.stmt;
    // Declared first so that it ends last: the statement is reset before a rollback.
    std::optional<TransactionGuard> tx;
    ResetGuard guard{stmt};
    bind_all(stmt, params);
    // A write outside any transaction gets one of its own, committed or rolled back here.
    if (cached.writes) {
        tx.emplace(*this);
    }
    const RowView view(stmt);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            visit(view);
        } else if (rc == SQLITE_DONE) {
            break;
        } else {
            fail(rc);
        }
    }
    if (tx) {
        // The statement ends before its transaction does.
        sqlite3_reset(stmt);
        tx->commit();
    }
}

void LibraryDB::commit() {
    if (in_transaction()) {
        exec_plain("COMMIT");
    }
}

void LibraryDB::rollback() {
    if (in_transaction()) {
        exec_plain("ROLLBACK");
    }
}

void LibraryDB::begin(bool immediate) {
    if (!conn_) {
        throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.",
                          db_path.toStdString());
    }
    if (immediate && !write_obstacle_.isEmpty()) {
        throw SqliteError(SQLITE_READONLY, write_obstacle_.toStdString(), db_path.toStdString());
    }
    exec_plain(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

StoreRows LibraryDB::exec_retry(const QString& sql, const QVariantList& params, bool do_commit,
                                int attempts) {
    double delay = 0.5;
    std::exception_ptr last;
    // A write outside a transaction commits itself; inside one, its owner commits.
    (void)do_commit;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const bool in_tx = in_transaction();
        try {
            return execute(sql, params);
        } catch (const SqliteError& e) {
            if (!e.is_operational()) {
                throw;
            }
            const QString message = QString::fromUtf8(e.what()).toLower();
            if (!message.contains(QStringLiteral("disk i/o error")) &&
                !message.contains(QStringLiteral("database is locked")) &&
                !message.contains(QStringLiteral("readonly"))) {
                throw;
            }
            if (e.primary_code() == SQLITE_READONLY && !write_obstacle_.isEmpty()) {
                // The file itself cannot be written: no wait mends that.
                throw;
            }
            if (in_tx && !in_transaction()) {
                // SQLite gave up the whole transaction: repeating one statement would commit
                // the rest of it piecemeal.
                throw;
            }
            if (in_tx && (e.primary_code() == SQLITE_BUSY || e.primary_code() == SQLITE_LOCKED)) {
                // Inside a transaction the busy handler has already waited its limit, or the
                // transaction reads a snapshot another writer has moved past: waiting longer
                // mends neither.
                throw;
            }
            last = std::current_exception();
            options_.sleeper(delay);
            delay = std::min(delay * 2.0, 8.0);
            // A reopen would drop the open transaction; inside one the same connection waits.
            if (!bulk_mode && !in_tx) {
                reopen();
            }
        }
    }
    if (last) {
        std::rethrow_exception(last);
    }
    throw SqliteError(SQLITE_ERROR, "SQLite retry exhausted");
}

void LibraryDB::begin_bulk() {
    bulk_mode = true;
    if (in_transaction()) {
        // Bulk mode owns its transaction; it never joins another one.
        throw SqliteError(SQLITE_ERROR, "cannot start a transaction within a transaction",
                          db_path.toStdString());
    }
    bulk_ = std::make_unique<TransactionGuard>(*this, TransactionGuard::Mode::Immediate);
}

void LibraryDB::end_bulk() {
    std::unique_ptr<TransactionGuard> tx = std::move(bulk_);
    bulk_mode = false;
    if (tx) {
        tx->commit();
    }
}

void LibraryDB::set_meta(const QString& key, const QString& value) {
    exec_retry(QStringLiteral("REPLACE INTO meta(key, value) VALUES(?, ?)"), {key, value}, true);
}

QVariant LibraryDB::get_meta(const QString& key, const QVariant& def) {
    const StoreRows rows =
        exec_retry(QStringLiteral("SELECT value FROM meta WHERE key = ?"), {key});
    return rows.empty() ? def : rows.front()[0];
}

qint64 LibraryDB::upsert_album(const QString& name, const QString& artist, const QString& genre,
                               const QString& composer, const QString& path) {
    const StoreRows found =
        exec_retry(QStringLiteral("SELECT id FROM albums WHERE path = ?"), {path});
    if (!found.empty()) {
        exec_retry(
            QStringLiteral(
                "UPDATE albums SET name = ?, artist = ?, genre = ?, composer = ? WHERE id = ?"),
            {name, artist, genre, composer, found.front()[0]}, true);
        return found.front()[0].toLongLong();
    }
    exec_retry(QStringLiteral(
                   "INSERT INTO albums(name, artist, genre, composer, path) VALUES(?, ?, ?, ?, ?)"),
               {name, artist, genre, composer, path}, true);
    return exec_retry(QStringLiteral("SELECT last_insert_rowid()")).front()[0].toLongLong();
}

qint64 LibraryDB::upsert_track(const TrackRecord& record) {
    return exec_retry(track_sql::upsert(), track_sql::upsert_values(record), true)
        .front()[0]
        .toLongLong();
}

void LibraryDB::remove_track_by_path(const QString& path) {
    exec_retry(QStringLiteral("DELETE FROM tracks WHERE path = ?"), {path}, true);
}

void LibraryDB::mark_for_reread(const QString& path) {
    execute(QStringLiteral("UPDATE tracks SET mtime = NULL WHERE path = ?"), {path});
}

void LibraryDB::update_track_path_title(const QString& old_path, const QString& new_path,
                                        const QString& new_filename,
                                        const std::optional<QString>& new_title) {
    // Immediate: a transaction that read first could not take the write lock later once
    // another writer had committed meanwhile.
    TransactionGuard tx(*this, TransactionGuard::Mode::Immediate);
    if (old_path != new_path &&
        !exec_retry(QStringLiteral("SELECT 1 FROM tracks WHERE path = ?"), {old_path}).empty()) {
        // The file was just moved onto new_path without replacing anything, so a row there is
        // left from a file deleted outside the program; it gives way to the track that exists.
        exec_retry(QStringLiteral("DELETE FROM tracks WHERE path = ?"), {new_path});
        if (changes() > 0) {
            // Its playlist entries went with it.
            PlaylistPositions::renumber_gapped(*this);
        }
    }
    // The moved file changed, perhaps within the same tick of its clock: the next reconcile
    // reads it again rather than trusting time and size.
    if (new_title) {
        exec_retry(QStringLiteral("UPDATE tracks SET path = ?, filename = ?, title = ?,"
                                  " mtime = NULL WHERE path = ?"),
                   {new_path, new_filename, *new_title, old_path});
    } else {
        exec_retry(
            QStringLiteral("UPDATE tracks SET path = ?, filename = ?, mtime = NULL WHERE path = ?"),
            {new_path, new_filename, old_path});
    }
    tx.commit();
}

const QString& LibraryDB::full_read_sql() {
    if (full_read_sql_.isEmpty()) {
        full_read_sql_ = track_sql::full_read(store_version_);
    }
    return full_read_sql_;
}

void LibraryDB::for_each_track(const std::function<void(const TrackRecord&)>& visit) {
    TrackRecord record;
    query_each(full_read_sql(), {}, [&](const RowView& row) {
        track_sql::read_row(row, record);
        visit(record);
    });
}

std::vector<TrackRecord> LibraryDB::all_tracks() {
    std::vector<TrackRecord> out;
    for_each_track([&](const TrackRecord& record) { out.push_back(record); });
    return out;
}

std::optional<TrackRecord> LibraryDB::track_at(const QString& path) {
    std::optional<TrackRecord> found;
    query_each(full_read_sql() + QStringLiteral(" WHERE t.path = ?"), {path},
               [&](const RowView& row) {
                   found.emplace();
                   track_sql::read_row(row, *found);
               });
    return found;
}

qint64 LibraryDB::track_count() {
    return execute(QStringLiteral("SELECT COUNT(*) FROM tracks")).front()[0].toLongLong();
}

std::optional<qint64> LibraryDB::track_id_at(const QString& path, Wait wait) {
    const QString sql = QStringLiteral("SELECT id FROM tracks WHERE path = ?");
    const StoreRows rows = wait == Wait::OnBusy ? exec_retry(sql, {path}) : execute(sql, {path});
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.front()[0].toLongLong();
}

bool LibraryDB::track_is_at(qint64 id, const QString& path) {
    return !execute(QStringLiteral("SELECT 1 FROM tracks WHERE id = ? AND path = ?"), {id, path})
                .empty();
}

void LibraryDB::for_each_file_stamp(
    const std::function<void(const QString& path, const FileStamp&)>& visit) {
    // A row without its track number is from before the store kept one: its file is read
    // again.
    query_each(QStringLiteral("SELECT path, mtime, file_size, track_number IS NULL FROM tracks"),
               {}, [&](const RowView& row) {
                   visit(row.text(0),
                         FileStamp{row.int64(1), row.int64(2),
                                   row.is_null(1) || row.is_null(2) || row.int64(3) != 0});
               });
}

bool LibraryDB::remove_track_at(const QString& path) {
    execute(QStringLiteral("DELETE FROM tracks WHERE path = ?"), {path});
    return changes() > 0;
}

bool LibraryDB::remove_other_track_at(const QString& path, qint64 keep_id) {
    exec_retry(QStringLiteral("DELETE FROM tracks WHERE path = ? AND id <> ?"), {path, keep_id},
               true);
    return changes() > 0;
}

void LibraryDB::move_track_row(qint64 id, const QString& new_path, const QString& new_filename) {
    execute(QStringLiteral("UPDATE tracks SET path = ?, filename = ? WHERE id = ?"),
            {new_path, new_filename, id});
}

namespace {

// Rows of a table whose stored path is old_prefix or lies below it. The range test on the
// text keeps the lookup on the path index: every descendant sorts between "old/" and "old0"
// (the character after the separator).
StoreRows rows_under(const std::function<StoreRows(const QString&, const QVariantList&)>& run,
                     const char* table, const QString& old_prefix, QChar sep) {
    const QString below = old_prefix + sep;
    const QString beyond = old_prefix + QChar(char16_t(sep.unicode() + 1));
    return run(QStringLiteral("SELECT id, path FROM %1 WHERE path = ? OR "
                              "(path >= ? AND path < ?)")
                   .arg(QLatin1String(table)),
               {old_prefix, below, beyond});
}

} // namespace

void LibraryDB::move_stored_folder(const QString& from, const QString& to, QChar sep) {
    const auto run = [this](const QString& sql, const QVariantList& params) {
        return exec_retry(sql, params);
    };
    bool dropped = false;
    for (const StoreRow& row : rows_under(run, "tracks", from, sep)) {
        const qint64 id = row[0].toLongLong();
        const QString new_path = to + row[1].toString().mid(from.size());
        // Nothing lay at the new path before the move, so a row there is stale; it would
        // only block the update.
        dropped = remove_other_track_at(new_path, id) || dropped;
        exec_retry(QStringLiteral("UPDATE tracks SET path = ?, filename = ? WHERE id = ?"),
                   {new_path, QFileInfo(new_path).fileName(), id}, true);
    }
    // The stale rows took their playlist entries with them.
    if (dropped) {
        PlaylistPositions::renumber_gapped(*this);
    }
    for (const StoreRow& row : rows_under(run, "albums", from, sep)) {
        const qint64 id = row[0].toLongLong();
        const QString new_path = to + row[1].toString().mid(from.size());
        const StoreRows existing = exec_retry(
            QStringLiteral("SELECT id FROM albums WHERE path = ? AND id <> ?"), {new_path, id});
        if (existing.empty()) {
            exec_retry(QStringLiteral("UPDATE albums SET path = ? WHERE id = ?"), {new_path, id},
                       true);
        } else {
            // Album rows outlive their folders; an old row already holds the new path, so the
            // tracks join it and this row stays behind without tracks.
            exec_retry(QStringLiteral("UPDATE tracks SET album_id = ? WHERE album_id = ?"),
                       {existing.front()[0], id}, true);
        }
    }
}

void LibraryDB::put_meta(const QString& key, const QString& value) {
    execute(QStringLiteral("REPLACE INTO meta(key, value) VALUES(?, ?)"), {key, value});
}

void LibraryDB::remove_meta(const QString& key) {
    execute(QStringLiteral("DELETE FROM meta WHERE key = ?"), {key});
}

int LibraryDB::changes() const {
    return conn_ ? sqlite3_changes(conn_) : 0;
}

int LibraryDB::track_number_of(const QString& path) {
    if (!has_track_numbers_) {
        return 0;
    }
    const StoreRows rows =
        exec_retry(QStringLiteral("SELECT track_number FROM tracks WHERE path = ?"), {path});
    return rows.empty() ? 0 : std::max(0, rows.front()[0].toInt());
}
