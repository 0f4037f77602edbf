#include "store/store_backup.h"
#include "store/store_sql.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/part_files.h"
#include "store/library_db.h"
#include "store/sqlite_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <sqlite3.h>
#include <stdexcept>

namespace {

const char* const NAME_TIME_FORMAT = "yyyy-MM-dd-HHmmss";
const char* const PART_MARK = ".part-";
// Files of a store beside its main file, moved with it.
const char* const COMPANIONS[] = {"", "-wal", "-shm", "-journal"};

QByteArray native_utf8(const QString& path) {
    return QDir::toNativeSeparators(path).toUtf8();
}

// An SQLite connection closed on every way out.
class Connection {
public:
    Connection(const QString& path, int flags) : path_(path) {
        const int rc = sqlite3_open_v2(native_utf8(path).constData(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            fail(rc);
        }
        sqlite3_extended_result_codes(db_, 1);
    }
    ~Connection() { sqlite3_close_v2(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return db_; }

    [[noreturn]] void fail(int rc) const {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        throw SqliteError(db_ ? sqlite3_extended_errcode(db_) : rc,
                          message + " (" + native_utf8(path_).toStdString() + ")",
                          path_.toStdString(), db_ ? sqlite3_system_errno(db_) : 0);
    }
    void exec(const char* sql) const {
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            fail(rc);
        }
    }
    // The first column of the first row; empty when there is none.
    QString first_text(const char* sql) const {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            fail(rc);
        }
        QString text;
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            fail(rc);
        }
        return text;
    }

private:
    QString path_;
    sqlite3* db_ = nullptr;
};

// Copies the main database of source into a new file at target with the online backup API:
// all pages in one step under one read transaction, so the copy is one consistent state
// even while other connections write. The copy is left in rollback-journal mode, a file
// complete in itself.
void copy_store(sqlite3* source, const QString& target) {
    Connection out(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* backup = sqlite3_backup_init(out.get(), "main", source, "main");
    if (!backup) {
        out.fail(sqlite3_errcode(out.get()));
    }
    int rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        out.fail(rc == SQLITE_OK ? finished : rc);
    }
    if (finished != SQLITE_OK) {
        out.fail(finished);
    }
    out.exec("PRAGMA journal_mode=DELETE");
}

bool exists(const QString& path) {
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

StoreBackup::StoreBackup(QString app_dir, ErrorLog log, Now now)
    : app_dir_(std::move(app_dir)), log_(std::move(log)), now_(std::move(now)) {}

StoreBackup StoreBackup::of(const LibraryDB& db) {
    const QString folder = QFileInfo(db.db_path).absolutePath();
    return StoreBackup(folder,
                       ErrorLog(join_path(folder, QString::fromLatin1(ERROR_LOG_FILE_NAME))));
}

void StoreBackup::before_change(LibraryDB& db) noexcept {
    try {
        of(db).make_if_due(db);
    } catch (...) {
        // Only building the paths could throw here; an operation never fails for a backup.
    }
}

QDateTime StoreBackup::now() const {
    return now_ ? now_() : QDateTime::currentDateTime();
}

QString StoreBackup::folder() const {
    return join_path(app_dir_, QStringLiteral("backups"));
}

QString StoreBackup::store_path() const {
    return join_path(app_dir_, QString::fromLatin1(DB_FILE_NAME));
}

QDateTime StoreBackup::made_at(const QString& backup) {
    static const QRegularExpression name(
        QStringLiteral("^library-(\\d{4}-\\d\\d-\\d\\d-\\d{6})\\.sqlite3$"));
    const QRegularExpressionMatch m = name.match(QFileInfo(backup).fileName());
    if (!m.hasMatch()) {
        return {};
    }
    return QDateTime::fromString(m.captured(1), QString::fromLatin1(NAME_TIME_FORMAT));
}

QStringList StoreBackup::list() const {
    const QDir dir(folder());
    // The names hold the time in fixed width, so name order is time order.
    const QStringList names = dir.entryList({QStringLiteral("library-*.sqlite3")}, QDir::Files,
                                            QDir::Name | QDir::Reversed);
    QStringList backups;
    for (const QString& name : names) {
        if (made_at(name).isValid()) {
            backups << dir.filePath(name);
        }
    }
    return backups;
}

QString StoreBackup::make(LibraryDB& db) {
    if (!db.is_open()) {
        throw std::runtime_error("the library database is not open");
    }
    const QString dir = folder();
    ensure_dir(dir);
    const QString target =
        join_path(dir, QStringLiteral("library-%1.sqlite3")
                           .arg(now().toString(QString::fromLatin1(NAME_TIME_FORMAT))));
    if (exists(target)) {
        return target; // made this second already
    }
    // A name of its own, so two programs backing up at once never write one file.
    const QString part = target + QString::fromLatin1(PART_MARK) +
                         QString::number(QRandomGenerator::global()->generate(), 16);
    // Held while it is written: only a copy whose writer is gone is taken for a leftover.
    QFile hold(part);
#if !defined(_WIN32)
    if (hold.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        hold_part_file(hold);
    }
#endif
    try {
        copy_store(store_sql(db).connection(), part);
    } catch (...) {
        QFile::remove(part);
        QFile::remove(part + QStringLiteral("-journal"));
        throw;
    }
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        if (!exists(target)) {
            throw std::runtime_error(
                QStringLiteral("could not rename %1 to %2")
                    .arg(QDir::toNativeSeparators(part), QFileInfo(target).fileName())
                    .toStdString());
        }
    }
    prune();
    return target;
}

void StoreBackup::prune() {
    const QStringList backups = list();
    for (qsizetype i = KEEP; i < backups.size(); ++i) {
        QFile::remove(backups[i]);
    }
    remove_leftover_parts();
}

int StoreBackup::remove_leftover_parts() const noexcept {
    int removed = 0;
    try {
        // Copies cut off by a crash or a full disk; one still being written is held.
        const QDir dir(folder());
        const QStringList parts = dir.entryList(
            {QStringLiteral("library-*.sqlite3") + QString::fromLatin1(PART_MARK) + "*"},
            QDir::Files | QDir::Hidden);
        for (const QString& name : parts) {
            const QString path = dir.filePath(name);
            if (name.endsWith(QStringLiteral("-journal"))) {
                // The journal of a copy that is gone is no one's.
                const QString main = path.chopped(8);
                if (!QFileInfo::exists(main) && QFile::remove(path)) {
                    ++removed;
                }
            } else if (remove_leftover_part_files(QStringList{path}) > 0) {
                ++removed;
                QFile::remove(path + QStringLiteral("-journal"));
            }
        }
    } catch (...) {
        // Tidying up: a problem leaves the rest for the next time.
    }
    return removed;
}

void StoreBackup::log_failure(const QString& what) const noexcept {
    try {
        log_.write(QStringLiteral("STORE_BACKUP"),
                   QDir::toNativeSeparators(folder()) + QLatin1Char('\n') +
                       full_diagnostic_text(std::current_exception(), what,
                                            QStringLiteral("copying the library database")));
    } catch (...) {
    }
}

void StoreBackup::make_if_due(LibraryDB& db) noexcept {
    try {
        const QStringList backups = list();
        if (!backups.isEmpty()) {
            const QDateTime newest = made_at(backups.front());
            const qint64 age = newest.secsTo(now());
            // A backup from the future (the clock was put back) does not count.
            if (age >= 0 && age < MIN_INTERVAL_S) {
                return;
            }
        }
        make(db);
    } catch (...) {
        log_failure(QStringLiteral("Store backup"));
    }
}

void StoreBackup::make_if_none_today(LibraryDB& db) noexcept {
    try {
        const QStringList backups = list();
        if (!backups.isEmpty() && made_at(backups.front()).date() == now().date()) {
            return;
        }
        make(db);
    } catch (...) {
        log_failure(QStringLiteral("Daily store backup"));
    }
}

QString StoreBackup::check(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        return QStringLiteral("there is no such file");
    }
    if (info.size() == 0) {
        return QStringLiteral("the file is empty");
    }
    try {
        // Read-write without create, so a store in WAL mode opens even without its -shm file;
        // nothing is written.
        Connection db(path, SQLITE_OPEN_READWRITE);
        db.exec("PRAGMA query_only=1");
        const QString integrity = db.first_text("PRAGMA integrity_check");
        if (integrity != QStringLiteral("ok")) {
            return QStringLiteral("it fails its integrity check (%1)").arg(integrity);
        }
        if (db.first_text("PRAGMA user_version").toInt() > LibraryDB::SCHEMA_VERSION) {
            return QStringLiteral("it was written by a newer version of Bramble");
        }
        if (db.first_text("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                          "('tracks', 'playlists', 'playlist_tracks')")
                .toInt() != 3) {
            return QStringLiteral("it holds no library");
        }
    } catch (const SqliteError& e) {
        return QString::fromUtf8(sqlite3_errstr(e.primary_code()));
    }
    return {};
}

std::optional<QString> StoreBackup::newest_usable() const {
    for (const QString& backup : list()) {
        if (check(backup).isEmpty()) {
            return backup;
        }
    }
    return std::nullopt;
}

StoreBackup::Restored StoreBackup::restore(const QString& backup) {
    const QString problem = check(backup);
    if (!problem.isEmpty()) {
        throw std::runtime_error(QStringLiteral("The backup %1 cannot be used: %2.")
                                     .arg(QDir::toNativeSeparators(backup), problem)
                                     .toStdString());
    }
    const QString store = store_path();
    const QString part = store + QStringLiteral(".restoring");
    QFile::remove(part);
    QFile::remove(part + QStringLiteral("-journal"));
    try {
        Connection source(backup, SQLITE_OPEN_READONLY);
        copy_store(source.get(), part);
    } catch (...) {
        QFile::remove(part);
        QFile::remove(part + QStringLiteral("-journal"));
        throw;
    }

    // The replaced store keeps its companions under the same new name, so SQLite still opens
    // the set as one database.
    const QString stamp = now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = store + QStringLiteral(".bad-") + stamp;
    for (int n = 2; exists(aside); ++n) {
        aside = store + QStringLiteral(".bad-%1-%2").arg(stamp).arg(n);
    }
    QStringList moved;
    const auto put_back = [&] {
        for (const QString& suffix : moved) {
            QFile::rename(aside + suffix, store + suffix);
        }
        QFile::remove(part);
    };
    for (const char* companion : COMPANIONS) {
        const QString suffix = QString::fromLatin1(companion);
        if (!exists(store + suffix)) {
            continue;
        }
        if (!QFile::rename(store + suffix, aside + suffix)) {
            put_back();
            throw std::runtime_error(QStringLiteral("could not rename %1 to %2")
                                         .arg(QDir::toNativeSeparators(store + suffix),
                                              QFileInfo(aside + suffix).fileName())
                                         .toStdString());
        }
        moved << suffix;
    }
    if (!QFile::rename(part, store)) {
        put_back();
        throw std::runtime_error(
            QStringLiteral("could not rename %1 to %2")
                .arg(QDir::toNativeSeparators(part), QString::fromLatin1(DB_FILE_NAME))
                .toStdString());
    }
    return {backup, moved.isEmpty() ? QString() : aside};
}
