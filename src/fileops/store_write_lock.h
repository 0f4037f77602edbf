#pragma once

#include "store/transaction_guard.h"

#include <QString>
#include <optional>
#include <stdexcept>

class LibraryDB;

// A change to the user's files given up before anything was touched; the message says why
// and that nothing changed.
class NothingChanged : public std::runtime_error {
public:
    // what() is the reason followed by "Nothing was changed."
    explicit NothingChanged(const QString& reason);
    const QString& reason() const { return reason_; }

private:
    QString reason_;
};

// The store's write lock around one change to the user's files. It is taken (an immediate
// transaction) before the disk is touched, so a store that stays locked or cannot be written
// leaves the files as they were; the rows then follow the files in the same transaction.
// Without a store (db null) it holds nothing.
class StoreWriteLock {
public:
    // Throws NothingChanged when the lock cannot be had within the store's wait limit.
    explicit StoreWriteLock(LibraryDB* db);

    // A failed commit rolls back and passes on.
    void commit();

private:
    std::optional<TransactionGuard> tx_;
};
