/*
 * Turns store failures into sentences for the user. failure_in_words unwraps an exception until it
 * reaches an SqliteError, which store_failure_text words by its primary code and path, or else
 * settles for the exception's own message. A full disk is looked for ahead of the code, because it
 * can surface as a plain I/O error. No state is kept between calls.
 */
#include "store/store_messages.h"

#include "app/diagnostics.h"
#include "store/library_db.h"
#include "store/store_backup.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <sqlite3.h>

namespace {

// An error that carries no path still names a file in its sentence.
QString native(const std::string& path) {
    return path.empty() ? QStringLiteral("library.sqlite3")
                        : QDir::toNativeSeparators(QString::fromStdString(path));
}

// With no path there is no drive to ask about, so the answer is no.
bool folder_is_nearly_full(const std::string& db_path) {
    return !db_path.empty() && drive_is_nearly_full(QString::fromStdString(db_path));
}

} // namespace

bool drive_is_nearly_full(const QString& file) {
    const QStorageInfo storage(QFileInfo(file).absolutePath());
    // An unknown amount (negative, or a drive not ready) counts as not full. The limit is 65536
    // bytes: 65535 free is nearly full, 65536 is not.
    return storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0 &&
           storage.bytesAvailable() < 64 * 1024;
}

QString store_busy_text(const QString& db_path) {
    return QStringLiteral("The library database is in use by another program (%1); retrying\u2026")
        .arg(QDir::toNativeSeparators(db_path));
}

QString store_gave_up_text(const QString& db_path) {
    return QStringLiteral("The library database is in use by another program (%1) and stayed "
                          "locked. Close the other program (or the other Bramble) and try again.")
        .arg(QDir::toNativeSeparators(db_path));
}

QString store_failure_text(const SqliteError& e) {
    const QString file = native(e.db_path());
    const QString detail = QString::fromUtf8(e.what());
    // Comes before the switch, or an I/O error on a drive with 10 KB left would be worded as a
    // disconnected drive. The space is measured now, not when the failure happened, and only for
    // SQLITE_IOERR.
    if (e.disk_full() || (e.primary_code() == SQLITE_IOERR && folder_is_nearly_full(e.db_path()))) {
        return QStringLiteral("The disk is full: %1 could not be written. Free some space on the "
                              "drive and try again.")
            .arg(file);
    }
    switch (e.primary_code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return store_gave_up_text(file);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        // An empty answer, or no path to ask about, falls through to the general sentence below,
        // which quotes SQLite's own text instead.
        if (const QString why = e.db_path().empty() ? QString()
                                                    : LibraryDB::write_obstacle(
                                                          QString::fromStdString(e.db_path()));
            !why.isEmpty()) {
            // Both arguments go into one arg() call, so a path that itself contains "%2" is not
            // filled in a second time.
            return QStringLiteral("The library database %1 is read-only (%2): the library can be "
                                  "viewed but not changed. Make the file writable and try again.")
                .arg(file, why);
        }
        return QStringLiteral("The library database %1 cannot be opened for writing (%2). Check "
                              "that the drive is connected, not write-protected, and that you "
                              "may write to its folder.")
            .arg(file, detail);
    case SQLITE_IOERR:
        return QStringLiteral("The library database %1 could not be read or written (%2). Is the "
                              "drive connected and awake?")
            .arg(file, detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("The library database %1 is damaged (%2). Close Bramble and move the "
                              "file aside: Bramble then builds a new one from the library "
                              "folder; the playlists' .m3u8 files stay in the Playlists folder. %3")
            .arg(file, detail, QString::fromLatin1(RESTORE_STORE_HINT));
    default:
        return QStringLiteral("The library database %1 failed: %2").arg(file, detail);
    }
}

// failure must not be null: rethrowing a null exception_ptr is undefined behaviour. The first
// matching handler wins, so the specific types stand before std::exception.
QString failure_in_words(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SqliteError& e) {
        return store_failure_text(e);
    } catch (const StepFailure& e) {
        // The user is told the failure itself; the steps it passed are for the error log.
        try {
            // Throws only when something is nested. A StepFailure around a StepFailure around an
            // SqliteError recurses twice and ends in store_failure_text; one with nothing inside
            // falls through to its own message.
            std::rethrow_if_nested(e);
        } catch (...) {
            return failure_in_words(std::current_exception());
        }
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}
