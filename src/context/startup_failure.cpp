/*
 * Turns the exception that stopped startup into text for the user and tells whether the store file
 * itself is to blame. The text comes from a fixed series of tests: the folder is probed first,
 * then the chain of nested exceptions is searched for a SQLite failure and for StoreTooNew, and a
 * plain message is the last resort. Both searches walk the chain the same way, rethrowing one
 * failure and stepping to the one nested in it. The yes/no answer uses the same two searches but
 * skips the folder probe.
 */
#include "context/startup_failure.h"

#include "app/app_paths.h"
#include "app/path_flavour.h"
#include "store/library_db.h"
#include "store/sqlite_error.h"
#include "store/store_backup.h"

#include <QDir>
#include <QTemporaryFile>
#include <optional>
#include <sqlite3.h>

namespace {

// The first SQLite failure in the chain of nested failures.
std::optional<SqliteError> sqlite_failure_in(std::exception_ptr failure) {
    // Rethrowing a null pointer is undefined, so the loop condition also covers a caller that
    // passes no failure.
    while (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const SqliteError& e) {
            // The outermost SQLite failure wins; one nested deeper, even with another code, is not
            // looked at.
            return e;
        } catch (const std::exception& e) {
            try {
                std::rethrow_if_nested(e);
                // Reached only when rethrow_if_nested threw nothing: e wraps no further failure
                // and the chain ends here.
                return std::nullopt;
            } catch (...) {
                failure = std::current_exception();
            }
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// True when a failure of type E is in the chain of nested failures.
template <class E> bool chain_holds(std::exception_ptr failure) {
    while (failure) {
        try {
            // This handler must stay ahead of the std::exception one, which would otherwise catch
            // an E derived from it first.
            std::rethrow_exception(failure);
        } catch (const E&) {
            return true;
        } catch (const std::exception& e) {
            try {
                std::rethrow_if_nested(e);
                return false;
            } catch (...) {
                failure = std::current_exception();
            }
        } catch (...) {
            return false;
        }
    }
    return false;
}

// Gives the outermost message only, not those nested in it. The pointer must not be null.
QString message_of(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace

bool folder_is_writable(const QString& folder) {
    // Qt replaces the XXXXXX with a unique name and deletes the file when probe goes out of scope,
    // so nothing is left behind.
    QTemporaryFile probe(join_path(folder, QStringLiteral(".bramble-write-test-XXXXXX")));
    return probe.open();
}

QString startup_failure_text(const QString& app_dir, std::exception_ptr failure) {
    const QString folder = QDir::toNativeSeparators(app_dir);
    // Tested before the failure is looked at, since an unwritable folder can itself be the cause
    // of a database error.
    if (!folder_is_writable(app_dir)) {
        // One arg call with several strings fills the places in a single pass, so a folder name
        // containing "%2" is left as it is.
        return QStringLiteral("Bramble cannot write to its folder %1.\n\nIt keeps its library "
                              "database (%2), its settings (%3) and its error log (%4) in the "
                              "folder that holds the program. Make that folder writable, or "
                              "move Bramble to a folder where you can write.")
            .arg(folder, QString::fromLatin1(DB_FILE_NAME), QString::fromLatin1(SETTINGS_FILE_NAME),
                 QString::fromLatin1(ERROR_LOG_FILE_NAME));
    }
    if (const auto sqlite = sqlite_failure_in(failure)) {
        const int code = sqlite->primary_code();
        // Other SQLite codes fall through to the general message, without the advice to move the
        // file aside.
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
            const QString db =
                QDir::toNativeSeparators(join_path(app_dir, QString::fromLatin1(DB_FILE_NAME)));
            return QStringLiteral("The library database %1 cannot be opened: %2. Move it aside "
                                  "to start with an empty library. %3")
                .arg(db, QString::fromUtf8(sqlite3_errstr(code)),
                     QString::fromLatin1(RESTORE_STORE_HINT));
        }
    }
    if (chain_holds<StoreTooNew>(failure)) {
        return QStringLiteral("Bramble could not start:\n%1 %2")
            .arg(message_of(failure), QString::fromLatin1(RESTORE_STORE_HINT));
    }
    return QStringLiteral("Bramble could not start:\n%1").arg(message_of(failure));
}

bool store_cannot_be_opened(std::exception_ptr failure) {
    if (chain_holds<StoreTooNew>(failure)) {
        return true;
    }
    const auto sqlite = sqlite_failure_in(failure);
    return sqlite &&
           (sqlite->primary_code() == SQLITE_NOTADB || sqlite->primary_code() == SQLITE_CORRUPT);
}
