#include "store/undo_history.h"

#include "store/library_db.h"
#include "store/sqlite_error.h"

#include <QCborValue>
#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

namespace {

const char* const SCHEMA = "CREATE TABLE IF NOT EXISTS steps ("
                           " id INTEGER PRIMARY KEY,"
                           " label TEXT NOT NULL,"
                           " made_at TEXT NOT NULL,"
                           " state INTEGER NOT NULL);"
                           "CREATE TABLE IF NOT EXISTS items ("
                           " id INTEGER PRIMARY KEY,"
                           " step_id INTEGER NOT NULL REFERENCES steps(id) ON DELETE CASCADE,"
                           " data BLOB NOT NULL);"
                           "CREATE INDEX IF NOT EXISTS idx_items_step ON items(step_id);";

// One prepared statement, finalized when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql, const QString& path) : db_(db), path_(path) {
        check(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, qint64 v) {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Statement& bind(int i, const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        check(sqlite3_bind_text(stmt_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, const QByteArray& v) {
        check(sqlite3_bind_blob(stmt_, i, v.constData(), int(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            check(rc);
        }
        return false;
    }
    void run() {
        step();
        sqlite3_reset(stmt_);
    }
    qint64 int64(int i) const { return sqlite3_column_int64(stmt_, i); }
    QString text(int i) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)),
                                 sqlite3_column_bytes(stmt_, i));
    }
    QByteArray blob(int i) const {
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt_, i)),
                          sqlite3_column_bytes(stmt_, i));
    }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            throw SqliteError(sqlite3_extended_errcode(db_),
                              std::string("Undo history: ") + sqlite3_errmsg(db_),
                              path_.toStdString());
        }
    }

    sqlite3* db_;
    QString path_;
    sqlite3_stmt* stmt_ = nullptr;
};

const char* const STEP_COLUMNS =
    "SELECT s.id, s.label, s.made_at, s.state, (SELECT COUNT(*) FROM items i WHERE i.step_id = "
    "s.id) AS n FROM steps s ";

UndoHistory::Step step_of(const Statement& st) {
    return {st.int64(0), st.text(1), QDateTime::fromString(st.text(2), Qt::ISODateWithMs),
            static_cast<UndoHistory::State>(st.int64(3)), static_cast<int>(st.int64(4))};
}

} // namespace

UndoHistory::UndoHistory(const QString& app_dir)
    : path_(QDir(app_dir).filePath(QStringLiteral("history.sqlite3"))) {
    open();
}

UndoHistory UndoHistory::of(const LibraryDB& db) {
    return UndoHistory(QFileInfo(db.db_path).absolutePath());
}

UndoHistory::UndoHistory(UndoHistory&& other) noexcept
    : path_(std::move(other.path_)), conn_(other.conn_) {
    other.conn_ = nullptr;
}

UndoHistory::~UndoHistory() {
    sqlite3_close_v2(conn_);
}

void UndoHistory::open() {
    const QByteArray native = QFile::encodeName(path_);
    const int rc = sqlite3_open_v2(native.constData(), &conn_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = conn_ ? sqlite3_errmsg(conn_) : sqlite3_errstr(rc);
        sqlite3_close_v2(conn_);
        conn_ = nullptr;
        throw SqliteError(rc, "Undo history: " + msg, path_.toStdString());
    }
    sqlite3_extended_result_codes(conn_, 1);
    sqlite3_busy_timeout(conn_, 30000);
    // A record per file must cost little: WAL without a sync per commit still survives a
    // killed process, and a power cut loses at most the newest records.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
    exec(SCHEMA);
}

void UndoHistory::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(conn_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string msg = error ? error : "failed";
        sqlite3_free(error);
        throw SqliteError(sqlite3_extended_errcode(conn_), "Undo history: " + msg,
                          path_.toStdString());
    }
}

qint64 UndoHistory::begin_step(const QString& label) {
    exec("BEGIN IMMEDIATE");
    try {
        exec("DELETE FROM steps WHERE state IN (1, 3)");
        Statement(conn_, "INSERT INTO steps(label, made_at, state) VALUES(?, ?, 0)", path_)
            .bind(1, label)
            .bind(2, QDateTime::currentDateTime().toString(Qt::ISODateWithMs))
            .run();
        const qint64 id = sqlite3_last_insert_rowid(conn_);
        Statement(conn_,
                  "DELETE FROM steps WHERE id NOT IN (SELECT id FROM steps ORDER BY id DESC "
                  "LIMIT ?)",
                  path_)
            .bind(1, qint64(KEEP))
            .run();
        exec("COMMIT");
        return id;
    } catch (...) {
        sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void UndoHistory::add_item(qint64 step, const QCborMap& data) {
    Statement(conn_, "INSERT INTO items(step_id, data) VALUES(?, ?)", path_)
        .bind(1, step)
        .bind(2, data.toCborValue().toCbor())
        .run();
}

void UndoHistory::add_items(qint64 step, const std::vector<QCborMap>& items) {
    if (items.empty()) {
        return;
    }
    exec("BEGIN IMMEDIATE");
    try {
        Statement st(conn_, "INSERT INTO items(step_id, data) VALUES(?, ?)", path_);
        for (const QCborMap& data : items) {
            st.bind(1, step).bind(2, data.toCborValue().toCbor()).run();
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void UndoHistory::replace_item(qint64 item, const QCborMap& data) {
    Statement(conn_, "UPDATE items SET data = ? WHERE id = ?", path_)
        .bind(1, data.toCborValue().toCbor())
        .bind(2, item)
        .run();
}

void UndoHistory::set_state(qint64 step, State state) {
    Statement(conn_, "UPDATE steps SET state = ? WHERE id = ?", path_)
        .bind(1, static_cast<qint64>(state))
        .bind(2, step)
        .run();
}

void UndoHistory::drop_if_empty(qint64 step) {
    Statement(conn_,
              "DELETE FROM steps WHERE id = ? AND NOT EXISTS (SELECT 1 FROM items WHERE "
              "step_id = ?)",
              path_)
        .bind(1, step)
        .bind(2, step)
        .run();
}

std::vector<UndoHistory::Step> UndoHistory::steps() {
    std::vector<Step> out;
    Statement st(conn_, (QByteArray(STEP_COLUMNS) + "WHERE n > 0 ORDER BY s.id").constData(),
                 path_);
    while (st.step()) {
        out.push_back(step_of(st));
    }
    return out;
}

std::optional<UndoHistory::Step> UndoHistory::one(const char* where_order) {
    Statement st(conn_, (QByteArray(STEP_COLUMNS) + where_order).constData(), path_);
    if (st.step()) {
        return step_of(st);
    }
    return std::nullopt;
}

std::optional<UndoHistory::Step> UndoHistory::next_undo() {
    return one("WHERE n > 0 AND s.state = 0 ORDER BY s.id DESC LIMIT 1");
}

std::optional<UndoHistory::Step> UndoHistory::next_redo() {
    return one("WHERE n > 0 AND s.state = 1 ORDER BY s.id LIMIT 1");
}

std::vector<UndoHistory::Step> UndoHistory::interrupted() {
    std::vector<Step> out;
    Statement st(conn_,
                 (QByteArray(STEP_COLUMNS) + "WHERE s.state IN (2, 3) ORDER BY s.id").constData(),
                 path_);
    while (st.step()) {
        out.push_back(step_of(st));
    }
    return out;
}

std::vector<UndoHistory::Item> UndoHistory::items(qint64 step) {
    std::vector<Item> out;
    Statement st(conn_, "SELECT id, data FROM items WHERE step_id = ? ORDER BY id", path_);
    st.bind(1, step);
    while (st.step()) {
        out.push_back({st.int64(0), QCborValue::fromCbor(st.blob(1)).toMap()});
    }
    return out;
}

QString UndoHistory::state_text(State state) {
    switch (state) {
    case State::Done:
        return QStringLiteral("done");
    case State::Undone:
        return QStringLiteral("undone");
    case State::Undoing:
        return QStringLiteral("undo interrupted");
    case State::Redoing:
        return QStringLiteral("redo interrupted");
    }
    return QString();
}
