#pragma once

#include <QString>

class ErrorLog;
class LibraryDB;
class StoredPaths;

inline const char* const PATH_SCHEME_KEY = "path_scheme";
inline const char* const PATH_SCHEME_RELATIVE = "relative_exe";
inline const char* const LAST_EXE_DIR_KEY = "last_exe_dir";

// Keeps the store usable when the whole application folder is carried elsewhere: converts
// old absolute paths to stored paths once, and recognises a start after such a move.
// Works on the given connection; built where needed, since the UI thread's store is
// replaced after every acted-upon reconcile.
class PortablePaths {
public:
    PortablePaths(LibraryDB& db, const StoredPaths& paths, const ErrorLog& log);

    // Converts every absolute path that has a relative form, then marks the store. A failure
    // goes to the error log (MIGRATE_REL_PATHS) and leaves the mark unset. Never throws.
    void migrate_db_paths_to_relative_once() noexcept;
    // True when the store holds stored paths and tracks and was last used from another
    // application folder. Failures reading the meta values pass to the caller.
    bool should_skip_reconcile_on_start();
    // Records the application folder as the one last used. Never throws.
    void mark_current_exe_dir() noexcept;

    // The application folder, resolved, as the text kept in last_exe_dir.
    QString current_exe_dir_text() const;

private:
    void convert_table(const QString& table);

    LibraryDB& db_;
    const StoredPaths& paths_;
    const ErrorLog& log_;
};
