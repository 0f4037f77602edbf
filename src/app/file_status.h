#pragma once

#include <QString>

// What the scan needs of one file, from one status call of the platform.
struct FileStatus {
    bool exists = false;
    qint64 size = 0;
    qint64 mtime = 0; // nanoseconds since 1970, as finely as the file system keeps them
    qint64 ctime = 0; // the platform's ctime (on Windows the creation time), likewise
};

// Follows links, like opening the file would. A file that cannot be examined does not exist.
FileStatus file_status(const QString& path) noexcept;

// Sets a file's modification time (nanoseconds since 1970, as finely as the file system
// keeps them); false when that fails.
bool set_file_mtime(const QString& path, qint64 mtime_ns) noexcept;
