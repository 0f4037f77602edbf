#pragma once

class LibraryDB;

// Owns a transaction on a connection: begins it, and rolls it back when the scope ends
// without commit(), so a failure part-way never leaves one open. Inside a transaction that
// an outer guard owns it joins that one and leaves the ending to it.
class TransactionGuard {
public:
    enum class Mode { Deferred, Immediate };

    explicit TransactionGuard(LibraryDB& db, Mode mode = Mode::Deferred);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    // A failed commit rolls back before it passes on.
    void commit();
    bool owns() const { return owns_; }

private:
    void rollback_quietly() noexcept;

    LibraryDB& db_;
    bool owns_;
    bool done_ = false;
};
