#include "store/transaction_guard.h"

#include "store/library_db.h"

TransactionGuard::TransactionGuard(LibraryDB& db) : db_(db), owns_(!db.in_transaction()) {}

TransactionGuard::~TransactionGuard() {
    if (done_ || !owns_) {
        return;
    }
    try {
        db_.rollback();
    } catch (...) {
        // The failure that brought us here is the one the caller reports.
    }
}

void TransactionGuard::commit() {
    if (owns_) {
        db_.commit();
    }
    done_ = true;
}
