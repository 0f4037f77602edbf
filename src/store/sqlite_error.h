#pragma once

#include <stdexcept>
#include <string>

// A failure reported by SQLite, with its extended result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message, std::string db_path = {})
        : std::runtime_error(message), code_(code), db_path_(std::move(db_path)) {}

    int code() const { return code_; }
    int primary_code() const { return code_ & 0xff; }
    // Failures of the environment (busy, locked, I/O, ...) as opposed to constraint
    // violations, corrupt files, misuse and lack of memory.
    bool is_operational() const;
    bool is_constraint() const;
    // The store file the failure concerns; empty when not known.
    const std::string& db_path() const { return db_path_; }

private:
    int code_;
    std::string db_path_;
};
