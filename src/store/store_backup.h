#pragma once

#include "app/error_log.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class LibraryDB;

// The sentence that ends every message about a store that cannot be opened.
inline const char* const RESTORE_STORE_HINT =
    "To go back to its newest backup instead, run 'bramble-cli restore-store'.";

// Copies of library.sqlite3 in <app_dir>/backups, named by the time they were made
// (library-YYYY-MM-DD-HHMMSS.sqlite3): made, listed, pruned to the newest few, and put back
// in place of a store that cannot be opened.
class StoreBackup {
public:
    using Now = std::function<QDateTime()>;

    // now: the clock the names and the hourly rule use; local time when not given.
    StoreBackup(QString app_dir, ErrorLog log, Now now = {});
    // For the store's own folder, logging to the error log there.
    static StoreBackup of(const LibraryDB& db);

    // Where every recorded operation starts: a backup first, unless one was made within the
    // last hour. A failure (a full disk, a store in use) is logged and never fails the caller.
    static void before_change(LibraryDB& db) noexcept;

    static constexpr int KEEP = 7;
    static constexpr qint64 MIN_INTERVAL_S = 3600;

    QString folder() const;
    QString store_path() const;
    // The backups, newest first.
    QStringList list() const;
    // The time a backup's name gives; invalid for other names.
    static QDateTime made_at(const QString& backup);

    // A consistent copy of the store through the connection, written under a temporary name
    // and renamed when complete; then the oldest beyond KEEP are deleted. Gives its path.
    // Throws when the copy cannot be made; nothing partial is left behind.
    QString make(LibraryDB& db);
    // make() unless the newest backup is less than an hour old. Never throws.
    void make_if_due(LibraryDB& db) noexcept;
    // make() unless a backup was made today: the first start of each day. Never throws.
    void make_if_none_today(LibraryDB& db) noexcept;
    void prune();
    // Removes the copies a killed or failed backup left (only those no one is writing);
    // gives their number. Never fails.
    int remove_leftover_parts() const noexcept;

    // Empty when the file opens as a store this version can use and passes
    // PRAGMA integrity_check; otherwise why not, in words.
    static QString check(const QString& path);
    // The newest backup that passes check(), if any.
    std::optional<QString> newest_usable() const;

    struct Restored {
        QString backup;
        // Where the store that was replaced now lies (empty when there was none).
        QString kept_aside;
    };
    // Puts the backup in place of the store. The store and its -wal/-shm/-journal files are
    // renamed to library.sqlite3.bad-<timestamp>[-wal...], never deleted. No connection may be
    // open on the store. Throws, with everything as it was, when the backup does not pass
    // check() or a step fails.
    Restored restore(const QString& backup);

private:
    QDateTime now() const;
    void log_failure(const QString& what) const noexcept;

    QString app_dir_;
    ErrorLog log_;
    Now now_;
};
