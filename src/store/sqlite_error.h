#pragma once

#include <stdexcept>
#include <string>

// A failure reported by SQLite, with its extended result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message, std::string db_path = {},
                int system_errno = 0)
        : std::runtime_error(message), code_(code), db_path_(std::move(db_path)),
          system_errno_(system_errno) {}

    int code() const { return code_; }
    int primary_code() const { return code_ & 0xff; }
    // Failures of the environment (busy, locked, I/O, ...) as opposed to constraint
    // violations, corrupt files, misuse and lack of memory.
    bool is_operational() const;
    bool is_constraint() const;
    // The store file the failure concerns; empty when not known.
    const std::string& db_path() const { return db_path_; }
    // The operating system's error behind the failure (errno); 0 when not known.
    int system_errno() const { return system_errno_; }
    // No room left on the drive: SQLite says so itself, or an I/O failure came from it.
    bool disk_full() const { return disk_full(code_, system_errno_); }
    static bool disk_full(int code, int system_errno);

private:
    int code_;
    std::string db_path_;
    int system_errno_;
};
