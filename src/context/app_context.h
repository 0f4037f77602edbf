#pragma once

#include "app/error_log.h"
#include "app/settings.h"
#include "app/stored_paths.h"
#include "store/library_db.h"

#include <QString>
#include <QStringList>
#include <memory>

class FileOps;

// The long-lived state many areas read: folders, the UI thread's store, settings, the log.
// Owned by the main window and passed by reference.
class AppContext {
public:
    explicit AppContext(const QString& app_folder, LibraryDBOptions db_options = {});

    QString app_dir;
    QString root_dir;
    // Empty while the library root can be used. Otherwise what the user is told (its folder
    // is away, or the settings could not be read): the store is shown as it is, and nothing
    // scans, moves, plays or writes the library's files until a reconcile finds it again.
    QString root_unavailable;
    QString error_log_path;
    StoredPaths paths;
    ErrorLog error_log;
    LibraryDBOptions db_options;
    std::unique_ptr<LibraryDB> db;
    std::unique_ptr<Settings> settings;
    // The file operations service for the current root (shared_ptr: replaced on a root change).
    std::shared_ptr<FileOps> fileops;

    bool root_available() const { return root_unavailable.isEmpty(); }

    // What the user is told once, as the program starts (a damaged undo history moved aside);
    // the program that shows them clears the list.
    QStringList notices;

    // Opens the UI thread's store in the application folder; failures pass to the caller.
    // First removes what a killed process left there (see tidy_leftovers), and afterwards
    // moves a damaged undo history aside, with a notice.
    void open_store();
    // A context for a worker thread: the same folders, log and file service, no settings, and
    // no store until the worker opens its own with open_worker_store() (a connection serves
    // only the thread that opened it).
    std::unique_ptr<AppContext> for_worker() const;
    // On the worker's thread: its own connection to the store; failures pass to the caller.
    void open_worker_store();
    // Removes the leftovers of a killed process in the application folder, only where they are
    // provably its own and no one's in use: the lock of an undo whose process is gone, a new
    // store's folder no one fills, backup copies no one writes. Never fails.
    void tidy_leftovers() noexcept;
    // Called where every recorded operation starts: a backup of the store first, at most once
    // an hour. Never fails the caller.
    void before_change() noexcept;

    void log_error(const QString& context, const QString& detail) const noexcept {
        error_log.write(context, detail);
    }
    QString to_rel(const QString& p) const { return paths.to_rel(p); }
    QString to_abs(const QString& p) const { return paths.to_abs(p); }
};
