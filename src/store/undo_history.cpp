/*
 * Keeps undo and redo steps in an SQLite file of their own. A caller takes an id from
 * begin_step(), attaches CBOR items with add_items(), later asks next_undo() or next_redo() for a
 * step and moves it on with set_state(). HistoryStatement and exec() run the SQL and hand failures
 * to fail(), which throws an UndoHistoryError and, for damage met while a writing history is in
 * use, first closes the connection and moves the file aside. A null conn_ therefore means a closed
 * history. Changes that could not be recorded are kept as state 4, a barrier that next_undo() does
 * not cross.
 */
#include "store/undo_history.h"

#include "app/app_paths.h"
#include "store/library_db.h"
#include "store/sqlite_error.h"
#include "store/store_messages.h"

#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <sqlite3.h>

namespace {

const char* const FILE_NAME = "history.sqlite3";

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

// The SQL below writes states as bare numbers, and the file stores them: 0 Done, 1 Undone, 2
// Undoing, 3 Redoing, 4 Unrecorded. Reordering the enum would change the meaning of existing
// histories.
constexpr qint64 UNRECORDED = static_cast<qint64>(UndoHistory::State::Unrecorded);

QString failure_text(int code, int system_errno, const QString& detail, const QString& path) {
    const QString file = QDir::toNativeSeparators(path);
    // Asked before the switch, because a full drive can also show up as a plain SQLITE_IOERR,
    // which would otherwise be reported as a disconnected drive.
    if (SqliteError::disk_full(code, system_errno) ||
        ((code & 0xff) == SQLITE_IOERR && drive_is_nearly_full(path))) {
        return QStringLiteral("The disk is full: the undo history %1 could not be written. Free "
                              "some space on the drive and try again.")
            .arg(file);
    }
    // The low byte is the primary code: the extended SQLITE_IOERR_WRITE is 778, and 778 & 0xff is
    // 10, SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("The undo history %1 is in use by another program and stayed "
                              "locked. Close the other program (or the other Bramble) and try "
                              "again.")
            .arg(file);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return QStringLiteral("The undo history %1 cannot be written (%2). Check that you may "
                              "write to the file and its folder.")
            .arg(file, detail);
    case SQLITE_IOERR:
        return QStringLiteral("The undo history %1 could not be read or written (%2). Is the "
                              "drive connected and awake?")
            .arg(file, detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("The undo history %1 is damaged (%2).").arg(file, detail);
    default:
        return QStringLiteral("The undo history %1 failed: %2").arg(file, detail);
    }
}

// SQLite takes a file too short for its header for a new database; anything else without the
// header is not a history.
bool has_foreign_header(const QString& path) {
    static const QByteArray MAGIC("SQLite format 3\0", 16);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        return false; // SQLite's own open says why, or makes a new one
    }
    // A 5-byte file gives 5 bytes here, which differ from the 16, so it counts as foreign and is
    // not handed to SQLite to be filled as a new database.
    return file.read(MAGIC.size()) != MAGIC;
}

} // namespace

UndoHistoryError::UndoHistoryError(int code, const QString& text)
    : std::runtime_error(text.toStdString()), code_(code) {}

bool UndoHistoryError::damaged() const {
    return primary_code() == SQLITE_CORRUPT || primary_code() == SQLITE_NOTADB;
}

// One prepared statement, finalized when it goes out of scope.
class HistoryStatement {
public:
    HistoryStatement(UndoHistory& history, const char* sql) : h_(history) {
        // fail() closes the connection when it finds damage, so an UndoHistory can outlive its
        // conn_. SQLITE_MISUSE does not count as damage, so this path moves no file.
        if (!h_.conn_) {
            h_.fail(SQLITE_MISUSE, "the history is closed");
        }
        check(sqlite3_prepare_v2(h_.conn_, sql, -1, &stmt_, nullptr));
    }
    ~HistoryStatement() { sqlite3_finalize(stmt_); }
    HistoryStatement(const HistoryStatement&) = delete;
    HistoryStatement& operator=(const HistoryStatement&) = delete;

    HistoryStatement& bind(int i, qint64 v) {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    HistoryStatement& bind(int i, const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; utf8 is gone when this returns,
        // before the statement runs.
        check(sqlite3_bind_text(stmt_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    HistoryStatement& bind(int i, const QByteArray& v) {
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
        // A stepped statement refuses new values until it is reset, so the loops in add_items()
        // and fold_notes() that bind and run one statement again depend on this.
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
    void check(int rc) {
        if (rc != SQLITE_OK) {
            h_.fail(rc, sqlite3_errmsg(h_.conn_));
        }
    }

    UndoHistory& h_;
    sqlite3_stmt* stmt_ = nullptr;
};

namespace {

// step_of() reads these columns by position, 0 to 4, so both change together. Callers append their
// own WHERE, in which SQLite also accepts the alias n for the item count.
const char* const STEP_COLUMNS =
    "SELECT s.id, s.label, s.made_at, s.state, (SELECT COUNT(*) FROM items i WHERE i.step_id = "
    "s.id) AS n FROM steps s ";

UndoHistory::Step step_of(const HistoryStatement& st) {
    return {st.int64(0), st.text(1), QDateTime::fromString(st.text(2), Qt::ISODateWithMs),
            static_cast<UndoHistory::State>(st.int64(3)), static_cast<int>(st.int64(4))};
}

} // namespace

UndoHistory::UndoHistory(const QString& app_dir, int busy_ms)
    : UndoHistory(app_dir, busy_ms, Mode::Write) {}

UndoHistory::UndoHistory(const QString& app_dir, int busy_ms, Mode mode)
    : app_dir_(app_dir), path_(file_path(app_dir)), busy_ms_(busy_ms), mode_(mode) {
    // While this is set, fail() only throws and leaves it to the catch below to move a damaged
    // file aside and try again; otherwise fail() would move the file itself.
    opening_ = true;
    try {
        open();
    } catch (const UndoHistoryError& e) {
        // An exception out of this constructor means no destructor call, so the connection is
        // closed by hand. It must also be closed before the rename, which Windows refuses for a
        // file SQLite holds open.
        close();
        if (mode_ != Mode::Write || !e.damaged()) {
            throw;
        }
        const QString aside = set_aside();
        notice_ = QStringLiteral("%1 It was moved aside as %2 and a new, empty history was "
                                 "started: the changes made before now can no longer be undone.")
                      .arg(QString::fromUtf8(e.what()), QDir::toNativeSeparators(aside));
        try {
            open();
        } catch (...) {
            close();
            throw;
        }
    }
    opening_ = false;
    if (mode_ == Mode::Write) {
        try {
            fold_notes();
        } catch (...) {
            close();
            throw;
        }
    }
}

UndoHistory UndoHistory::of(const LibraryDB& db) {
    return UndoHistory(QFileInfo(db.db_path).absolutePath(), db.busy_limit_ms());
}

UndoHistory UndoHistory::look(const QString& app_dir, int busy_ms) {
    return UndoHistory(app_dir, busy_ms, Mode::Look);
}

UndoHistory::UndoHistory(UndoHistory&& other) noexcept
    : app_dir_(std::move(other.app_dir_)), path_(std::move(other.path_)), busy_ms_(other.busy_ms_),
      mode_(other.mode_), opening_(other.opening_), notice_(std::move(other.notice_)),
      conn_(other.conn_) {
    other.conn_ = nullptr;
}

UndoHistory::~UndoHistory() {
    close();
}

QString UndoHistory::file_path(const QString& app_dir) {
    return QDir(app_dir).filePath(QString::fromLatin1(FILE_NAME));
}

QString UndoHistory::lock_path(const QString& app_dir) {
    return QDir(app_dir).filePath(QStringLiteral("history.lock"));
}

QString UndoHistory::note_path(const QString& app_dir) {
    return QDir(app_dir).filePath(QStringLiteral("history.unrecorded"));
}

void UndoHistory::close() noexcept {
    // The v2 close waits for statements still open and frees the connection with the last of them,
    // so fail() may get here from inside a running HistoryStatement.
    sqlite3_close_v2(conn_);
    conn_ = nullptr;
}

void UndoHistory::open_connection(const QByteArray& name, int flags) {
    const int rc = sqlite3_open_v2(name.constData(), &conn_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = conn_ ? sqlite3_errmsg(conn_) : sqlite3_errstr(rc);
        const int code = conn_ ? sqlite3_extended_errcode(conn_) : rc;
        const int os = conn_ ? sqlite3_system_errno(conn_) : 0;
        close();
        throw UndoHistoryError(code, failure_text(code, os, QString::fromStdString(msg), path_));
    }
    sqlite3_extended_result_codes(conn_, 1);
    sqlite3_busy_timeout(conn_, busy_ms_);
}

void UndoHistory::open() {
    const bool exists = QFileInfo::exists(path_);
    if (exists && has_foreign_header(path_)) {
        fail(SQLITE_NOTADB, sqlite3_errstr(SQLITE_NOTADB));
    }
    if (mode_ == Mode::Look) {
        if (!exists) {
            // Nothing recorded: an empty history in memory, and no file made just to look.
            open_connection(":memory:", SQLITE_OPEN_READWRITE);
            exec(SCHEMA);
            return;
        }
        // Opening does not read the file yet, so a log that cannot be used first shows in probe(),
        // which is why the fallback wraps that call.
        open_connection(QFile::encodeName(path_), SQLITE_OPEN_READONLY);
        try {
            probe();
        } catch (const UndoHistoryError& e) {
            if (e.primary_code() != SQLITE_CANTOPEN && e.primary_code() != SQLITE_READONLY) {
                throw;
            }
            // A write-ahead-log file in a folder that cannot be written, with no shared-memory
            // file beside it: no writer is at work, so it is read as a file that does not change.
            close();
            // immutable is a URI parameter, hence SQLITE_OPEN_URI; the encoded URL keeps a # or ?
            // in the path from ending it early.
            open_connection(QUrl::fromLocalFile(path_).toEncoded() + "?immutable=1",
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
            probe();
        }
        return;
    }
    open_connection(QFile::encodeName(path_), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A record per file must cost little: WAL without a sync per commit still survives a
    // killed process, and a power cut loses at most the newest records.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // SQLite leaves foreign keys off on a new connection by default; without this, deleting a step
    // would leave its items behind.
    exec("PRAGMA foreign_keys=ON");
    exec(SCHEMA);
    probe();
}

void UndoHistory::probe() {
    // Reads every step and the items' cells: a file cut short or damaged shows here, not in
    // the middle of an undo.
    exec("SELECT COUNT(*), MAX(label), MAX(made_at), MAX(state) FROM steps");
    exec("SELECT COUNT(*), SUM(LENGTH(data)), MAX(step_id) FROM items");
}

QString UndoHistory::set_aside() {
    const QString stamp = timestamp();
    QString aside = path_ + QStringLiteral(".bad-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n) {
        aside = path_ + QStringLiteral(".bad-%1-%2").arg(stamp).arg(n);
    }
    if (!QFile::rename(path_, aside)) {
        throw UndoHistoryError(
            SQLITE_CANTOPEN,
            QStringLiteral("The undo history %1 is damaged and could not be moved aside. Move it "
                           "out of the folder to start a new history.")
                .arg(QDir::toNativeSeparators(path_)));
    }
    // Its log and shared memory go with it: neither belongs to a new history.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = path_ + QLatin1String(suffix);
        if (QFileInfo::exists(side) && !QFile::rename(side, aside + QLatin1String(suffix))) {
            QFile::remove(side);
        }
    }
    return aside;
}

void UndoHistory::fail(int rc, const std::string& detail) {
    // SQLITE_NOTADB and SQLITE_MISUSE can come from this class's own checks, with no failed SQLite
    // call behind them, so they are kept as given. For the rest the connection's extended code is
    // more exact.
    const int code =
        conn_ && rc != SQLITE_NOTADB && rc != SQLITE_MISUSE ? sqlite3_extended_errcode(conn_) : rc;
    const int os = conn_ ? sqlite3_system_errno(conn_) : 0;
    QString text = failure_text(code, os, QString::fromStdString(detail), path_);
    const UndoHistoryError error(code, text);
    if (error.damaged() && mode_ == Mode::Write && !opening_) {
        // Found in use: the connection goes (statements still open keep it until they end)
        // and the file is moved aside for the next open to start anew.
        close();
        try {
            text += QStringLiteral(" It was moved aside as %1; the next change starts a new "
                                   "history.")
                        .arg(QDir::toNativeSeparators(set_aside()));
        } catch (const UndoHistoryError& e) {
            text = QString::fromUtf8(e.what());
        }
        // Keeps the original code, so damaged() stays true for the caller even when the text is
        // now that of a failed move.
        throw UndoHistoryError(code, text);
    }
    throw error;
}

void UndoHistory::exec(const char* sql) {
    if (!conn_) {
        fail(SQLITE_MISUSE, "the history is closed");
    }
    char* error = nullptr;
    if (sqlite3_exec(conn_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string msg = error ? error : sqlite3_errmsg(conn_);
        sqlite3_free(error);
        fail(sqlite3_extended_errcode(conn_), msg);
    }
}

bool UndoHistory::note_unrecorded(const QString& app_dir, const QString& label) noexcept {
    try {
        QFile note(note_path(app_dir));
        if (!note.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return false;
        }
        // One line per change: time, tab, label, newline. A newline in the label becomes a space,
        // as fold_notes() splits on newlines; a tab may stay, since only the first one is used to
        // cut.
        const QByteArray line =
            (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char('\t') +
             QString(label).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n'))
                .toUtf8();
        return note.write(line) == line.size() && note.flush();
    } catch (...) {
        return false;
    }
}

void UndoHistory::fold_notes() {
    QFile note(note_path(app_dir_));
    if (!note.exists()) {
        return;
    }
    if (!note.open(QIODevice::ReadOnly)) {
        throw UndoHistoryError(
            SQLITE_CANTOPEN,
            QStringLiteral("The undo history's note %1 cannot be read (%2).")
                .arg(QDir::toNativeSeparators(note.fileName()), note.errorString()));
    }
    const QList<QByteArray> lines = note.readAll().split('\n');
    note.close();
    exec("BEGIN IMMEDIATE");
    try {
        // Unrecorded changes end the redo just as forget_redo() does for recorded ones. The rows
        // added below take the highest ids, which puts the barrier above the steps already there.
        exec("DELETE FROM steps WHERE state IN (1, 3)");
        HistoryStatement st(*this, "INSERT INTO steps(label, made_at, state) VALUES(?, ?, ?)");
        for (const QByteArray& line : lines) {
            const QString text = QString::fromUtf8(line);
            const qsizetype tab = text.indexOf(QLatin1Char('\t'));
            // The piece after the last newline is empty and has no tab, so it falls out here, as
            // does a line cut off within its time.
            if (tab < 0) {
                continue;
            }
            st.bind(1, text.mid(tab + 1)).bind(2, text.left(tab)).bind(3, UNRECORDED).run();
        }
        exec("COMMIT");
    } catch (...) {
        if (conn_) {
            sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
    // Removed only after COMMIT: if the transaction fails, the note stays for the next writing
    // open.
    note.remove();
}

qint64 UndoHistory::begin_step(const QString& label) {
    // Takes the write lock at the start, so waiting for another writer happens here and not
    // halfway. A failed BEGIN leaves nothing to roll back, hence its place outside the try. SQLite
    // does not nest BEGIN, so the methods that issue it must not call one another.
    exec("BEGIN IMMEDIATE");
    try {
        HistoryStatement(*this, "INSERT INTO steps(label, made_at, state) VALUES(?, ?, 0)")
            .bind(1, label)
            .bind(2, QDateTime::currentDateTime().toString(Qt::ISODateWithMs))
            .run();
        const qint64 id = sqlite3_last_insert_rowid(conn_);
        // Keeps the KEEP highest ids: with steps 1 to 101, step 1 goes and its items with it. As
        // the oldest go first, an unrecorded mark is not trimmed before the older steps it blocks.
        HistoryStatement(*this, "DELETE FROM steps WHERE id NOT IN (SELECT id FROM steps ORDER "
                                "BY id DESC LIMIT ?)")
            .bind(1, qint64(KEEP))
            .run();
        exec("COMMIT");
        return id;
    } catch (...) {
        // conn_ is null when fail() has closed it over damage. The rollback bypasses exec() so
        // that its own failure cannot replace the error being thrown.
        if (conn_) {
            sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
}

void UndoHistory::add_item(qint64 step, const QCborMap& data) {
    add_items(step, {data});
}

// Starts no transaction of its own; add_items() and mark_unrecorded() call it inside theirs. The
// step itself is spared even if its state is 1 or 3.
void UndoHistory::forget_redo(qint64 step) {
    // A change ends the way back to what was undone before it.
    HistoryStatement(*this, "DELETE FROM steps WHERE state IN (1, 3) AND id <> ?")
        .bind(1, step)
        .run();
}

void UndoHistory::add_items(qint64 step, const std::vector<QCborMap>& items) {
    // Nothing to record, so the steps that could be redone are kept too.
    if (items.empty()) {
        return;
    }
    exec("BEGIN IMMEDIATE");
    try {
        forget_redo(step);
        HistoryStatement st(*this, "INSERT INTO items(step_id, data) VALUES(?, ?)");
        for (const QCborMap& data : items) {
            st.bind(1, step).bind(2, data.toCborValue().toCbor()).run();
        }
        exec("COMMIT");
    } catch (...) {
        if (conn_) {
            sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
}

void UndoHistory::replace_item(qint64 item, const QCborMap& data) {
    HistoryStatement(*this, "UPDATE items SET data = ? WHERE id = ?")
        .bind(1, data.toCborValue().toCbor())
        .bind(2, item)
        .run();
}

void UndoHistory::set_state(qint64 step, State state) {
    HistoryStatement(*this, "UPDATE steps SET state = ? WHERE id = ?")
        .bind(1, static_cast<qint64>(state))
        .bind(2, step)
        .run();
}

void UndoHistory::mark_unrecorded(qint64 step) {
    exec("BEGIN IMMEDIATE");
    try {
        forget_redo(step);
        set_state(step, State::Unrecorded);
        exec("COMMIT");
    } catch (...) {
        if (conn_) {
            sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
}

void UndoHistory::drop_if_empty(qint64 step) {
    // A change not recorded in full stays as the mark it is, with or without items.
    HistoryStatement(*this, "DELETE FROM steps WHERE id = ? AND state <> 4 AND NOT EXISTS "
                            "(SELECT 1 FROM items WHERE step_id = ?)")
        .bind(1, step)
        .bind(2, step)
        .run();
}

std::vector<UndoHistory::Step> UndoHistory::steps() {
    std::vector<Step> out;
    HistoryStatement st(
        *this, (QByteArray(STEP_COLUMNS) + "WHERE n > 0 OR s.state = 4 ORDER BY s.id").constData());
    while (st.step()) {
        out.push_back(step_of(st));
    }
    return out;
}

std::optional<UndoHistory::Step> UndoHistory::one(const char* where_order) {
    HistoryStatement st(*this, (QByteArray(STEP_COLUMNS) + where_order).constData());
    if (st.step()) {
        return step_of(st);
    }
    return std::nullopt;
}

// Gives the newest done step above the newest unrecorded mark. With 5 done, 6 unrecorded and 7
// done this is 7; once 7 is undone, 5 is not above 6 and the result is empty. COALESCE supplies 0
// when there is no mark, as a comparison with NULL would match no row.
std::optional<UndoHistory::Step> UndoHistory::next_undo() {
    return one("WHERE n > 0 AND s.state = 0 AND s.id > (SELECT COALESCE(MAX(id), 0) FROM steps "
               "WHERE state = 4) ORDER BY s.id DESC LIMIT 1");
}

// Undo walks from the newest step down, so redo starts at the oldest undone one: after 7 and then
// 6 were undone, 6 comes back first. No barrier is tested, since mark_unrecorded() and
// fold_notes() delete undone steps when they add a mark.
std::optional<UndoHistory::Step> UndoHistory::next_redo() {
    return one("WHERE n > 0 AND s.state = 1 ORDER BY s.id LIMIT 1");
}

// In the example of next_undo(), with 7 undone, this gives 6, because step 5 is done, has items
// and lies below it. A mark with no such step below blocks nothing and is not reported.
std::optional<UndoHistory::Step> UndoHistory::undo_blocked_by() {
    if (next_undo()) {
        return std::nullopt;
    }
    return one("WHERE s.state = 4 AND EXISTS (SELECT 1 FROM steps o WHERE o.id < s.id AND "
               "o.state = 0 AND EXISTS (SELECT 1 FROM items i WHERE i.step_id = o.id)) ORDER BY "
               "s.id DESC LIMIT 1");
}

// A step whose undo or redo is running at this moment has the same states and is listed too; steps
// without items are not filtered out.
std::vector<UndoHistory::Step> UndoHistory::interrupted() {
    std::vector<Step> out;
    HistoryStatement st(
        *this, (QByteArray(STEP_COLUMNS) + "WHERE s.state IN (2, 3) ORDER BY s.id").constData());
    while (st.step()) {
        out.push_back(step_of(st));
    }
    return out;
}

std::vector<UndoHistory::Item> UndoHistory::items(qint64 step) {
    std::vector<Item> out;
    HistoryStatement st(*this, "SELECT id, data FROM items WHERE step_id = ? ORDER BY id");
    st.bind(1, step);
    while (st.step()) {
        // Ids grow with insertion, so items come back in the order they were recorded. A cell
        // whose CBOR is not a map yields an empty one.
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
    case State::Unrecorded:
        return QStringLiteral("not recorded in full");
    }
    // Reached for a number outside the enum, as step_of() casts whatever integer the file holds.
    return QString();
}
