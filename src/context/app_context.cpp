#include "context/app_context.h"

#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "app/part_files.h"
#include "app/path_flavour.h"
#include "store/store_backup.h"
#include "store/undo_history.h"

#include <QFileInfo>
#include <QLockFile>
#include <algorithm>

namespace {

// The start waits no longer than this for a history another program holds.
constexpr int HISTORY_CHECK_WAIT_MS = 2000;

} // namespace

AppContext::AppContext(const QString& app_folder, LibraryDBOptions options)
    : app_dir(app_folder), root_dir(app_folder),
      error_log_path(join_path(app_folder, QString::fromLatin1(ERROR_LOG_FILE_NAME))),
      paths(app_folder), error_log(error_log_path), db_options(std::move(options)) {}

void AppContext::open_store() {
    tidy_leftovers();
    db = std::make_unique<LibraryDB>(app_dir, db_options);
    if (!QFileInfo::exists(UndoHistory::file_path(app_dir))) {
        return;
    }
    try {
        const UndoHistory history(app_dir,
                                  std::min(db_options.busy_timeout_ms, HISTORY_CHECK_WAIT_MS));
        if (const QString notice = history.set_aside_notice(); !notice.isEmpty()) {
            log_error(QStringLiteral("UNDO_HISTORY"), notice);
            notices << notice;
        }
    } catch (...) {
        // In use or not writable now: the change that needs it says so.
        log_error(QStringLiteral("UNDO_HISTORY"), full_diagnostic_text(std::current_exception()));
    }
}

std::unique_ptr<AppContext> AppContext::for_worker() const {
    auto worker = std::make_unique<AppContext>(app_dir, db_options);
    worker->root_dir = root_dir;
    worker->root_unavailable = root_unavailable;
    worker->error_log_path = error_log_path;
    worker->paths = paths;
    worker->error_log = error_log;
    worker->fileops = fileops;
    return worker;
}

void AppContext::open_worker_store() {
    db = std::make_unique<LibraryDB>(app_dir, db_options);
}

void AppContext::tidy_leftovers() noexcept {
    try {
        // Qt's lock file knows its holder: one whose process is gone is taken and let go.
        const QString lock_path = UndoHistory::lock_path(app_dir);
        if (QFileInfo::exists(lock_path)) {
            QLockFile lock(lock_path);
            lock.setStaleLockTime(0);
            if (lock.tryLock(0)) {
                lock.unlock();
            }
        }
        remove_leftover_folders(app_dir, {QStringLiteral(".bramble-new-store-*")});
        StoreBackup(app_dir, error_log).remove_leftover_parts();
    } catch (...) {
        // Tidying up: a problem leaves the rest for the next time.
    }
}

void AppContext::before_change() noexcept {
    if (db && db->is_open()) {
        StoreBackup::before_change(*db);
    }
}
