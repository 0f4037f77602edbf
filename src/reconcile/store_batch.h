#pragma once

#include <chrono>
#include <cstddef>

class LibraryDB;

// The reconcile's writes in short transactions: one begins with the first write after a
// pause and ends after a few hundred rows or a fraction of a second, whichever comes first,
// so another program's write (a playlist change, an edit) never waits long for the lock.
class StoreBatch {
public:
    static constexpr std::size_t MAX_ROWS = 500;
    static constexpr std::chrono::milliseconds MAX_HOLD{200};

    explicit StoreBatch(LibraryDB& db) : db_(db) {}
    ~StoreBatch();
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

    // Before a write: takes the lock unless this batch holds it already.
    void begin_write();
    // After a write: commits once the batch is full or has held the lock long enough.
    void wrote();
    // Commits what is pending and lets the lock go (before a wait, at the end).
    void release();
    // Drops what is pending (a failure ended the run part-way).
    void discard() noexcept;

private:
    LibraryDB& db_;
    bool open_ = false;
    std::size_t rows_ = 0;
    std::chrono::steady_clock::time_point since_;
};
