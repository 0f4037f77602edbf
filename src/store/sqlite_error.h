#pragma once

#include <stdexcept>
#include <string>

// A failure reported by SQLite, with its extended result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

    int code() const { return code_; }
    int primary_code() const { return code_ & 0xff; }
    // Failures of the environment (busy, locked, I/O, ...) as opposed to constraint
    // violations, corrupt files, misuse and lack of memory.
    bool is_operational() const;
    bool is_constraint() const;

private:
    int code_;
};
