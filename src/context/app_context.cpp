#include "context/app_context.h"

#include "app/app_paths.h"
#include "app/path_flavour.h"
#include "store/store_backup.h"

AppContext::AppContext(const QString& app_folder, LibraryDBOptions options)
    : app_dir(app_folder), root_dir(app_folder),
      error_log_path(join_path(app_folder, QString::fromLatin1(ERROR_LOG_FILE_NAME))),
      paths(app_folder), error_log(error_log_path), db_options(std::move(options)) {}

void AppContext::open_store() {
    db = std::make_unique<LibraryDB>(app_dir, db_options);
}

void AppContext::before_change() noexcept {
    if (db && db->is_open()) {
        StoreBackup::before_change(*db);
    }
}
