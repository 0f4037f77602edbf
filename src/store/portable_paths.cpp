#include "store/portable_paths.h"
#include "store/store_sql.h"

#include "app/diagnostics.h"
#include "app/error_log.h"
#include "app/fs_util.h"
#include "app/stored_paths.h"
#include "store/library_db.h"

#include <system_error>

PortablePaths::PortablePaths(LibraryDB& db, const StoredPaths& paths, const ErrorLog& log)
    : db_(db), paths_(paths), log_(log) {}

QString PortablePaths::current_exe_dir_text() const {
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(fs_path(paths_.app_dir()), ec);
    return ec ? paths_.app_dir() : qt_path(resolved);
}

void PortablePaths::convert_table(const QString& table) {
    // The table name is one of two fixed names; every value is bound.
    const StoreRows rows =
        store_sql(db_).exec_retry(QStringLiteral("SELECT id, path FROM %1 ORDER BY id").arg(table));
    const QString update = QStringLiteral("UPDATE %1 SET path = ? WHERE id = ?").arg(table);
    for (const StoreRow& row : rows) {
        const QString old_path = row[1].toString();
        const QString stored = paths_.to_rel(old_path);
        if (stored != old_path) {
            store_sql(db_).exec_retry(update, {stored, row[0]}, false);
        }
    }
}

void PortablePaths::migrate_db_paths_to_relative_once() noexcept {
    try {
        const QString scheme =
            db_.get_meta(QString::fromLatin1(PATH_SCHEME_KEY), QString()).toString();
        if (scheme == QLatin1String(PATH_SCHEME_RELATIVE)) {
            return;
        }
        try {
            db_.begin_bulk();
        } catch (...) {
            // Bulk mode stays on; the writes gather in the connection's ordinary transaction.
        }
        convert_table(QStringLiteral("tracks"));
        convert_table(QStringLiteral("albums"));
        db_.end_bulk();
        // Only now are the converted paths committed, so the mark may vouch for them.
        db_.set_meta(QString::fromLatin1(PATH_SCHEME_KEY),
                     QString::fromLatin1(PATH_SCHEME_RELATIVE));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            db_.end_bulk();
        } catch (...) {
            // Nothing half-done may hold the store's write lock for the rest of the run.
            try {
                db_.rollback();
            } catch (...) {
            }
        }
        log_.write(QStringLiteral("MIGRATE_REL_PATHS"), full_diagnostic_text(failure));
    }
}

bool PortablePaths::should_skip_reconcile_on_start() {
    const QString scheme = db_.get_meta(QString::fromLatin1(PATH_SCHEME_KEY), QString()).toString();
    if (scheme != QLatin1String(PATH_SCHEME_RELATIVE)) {
        return false;
    }
    qint64 tracks = 0;
    try {
        tracks = store_sql(db_)
                     .execute(QStringLiteral("SELECT COUNT(*) FROM tracks"))
                     .front()[0]
                     .toLongLong();
    } catch (...) {
        tracks = 0;
    }
    if (tracks == 0) {
        return false;
    }
    const QString last = db_.get_meta(QString::fromLatin1(LAST_EXE_DIR_KEY), QString()).toString();
    return !last.isEmpty() && last != current_exe_dir_text();
}

void PortablePaths::mark_current_exe_dir() noexcept {
    try {
        db_.set_meta(QString::fromLatin1(LAST_EXE_DIR_KEY), current_exe_dir_text());
    } catch (...) {
        // The next start then compares against the older folder.
    }
}
