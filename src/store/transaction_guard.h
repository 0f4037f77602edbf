#pragma once

class LibraryDB;

// Rolls back, when the scope ends without commit(), the transaction that statements on the
// connection opened inside the scope, so a failure part-way never leaves one open.
class TransactionGuard {
public:
    explicit TransactionGuard(LibraryDB& db);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    void commit();

private:
    LibraryDB& db_;
    // A transaction someone else opened is theirs to end.
    bool owns_;
    bool done_ = false;
};
