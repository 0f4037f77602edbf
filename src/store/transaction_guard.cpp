/*
 * Scopes one transaction on a LibraryDB: the constructor begins it unless one is already open, and
 * commit() or else the destructor ends it.
 */
#include "store/transaction_guard.h"

#include "store/library_db.h"

TransactionGuard::TransactionGuard(LibraryDB& db, Mode mode)
    : db_(db), owns_(!db.in_transaction()) {
    if (owns_) {
        db_.begin(mode == Mode::Immediate);
    }
}

TransactionGuard::~TransactionGuard() {
    if (!done_ && owns_) {
        rollback_quietly();
    }
}

void TransactionGuard::rollback_quietly() noexcept {
    try {
        db_.rollback();
    } catch (...) {
        // The failure that brought us here is the one the caller reports.
    }
}

void TransactionGuard::commit() {
    if (done_) {
        return;
    }
    if (owns_) {
        try {
            db_.commit();
        } catch (...) {
            // Set before the rollback, so the destructor does not roll back a second time.
            done_ = true;
            rollback_quietly();
            throw;
        }
    }
    done_ = true;
}
