/*
 * Groups row writes into bulk transactions: begin_write() comes before each write and wrote()
 * after it, sharing the open flag, row count and start time.
 */
#include "reconcile/store_batch.h"

#include "store/library_db.h"

StoreBatch::~StoreBatch() {
    discard();
}

void StoreBatch::begin_write() {
    if (open_) {
        return;
    }
    db_.begin_bulk();
    // Set only after begin_bulk() returns; if it throws, the batch still counts as closed.
    open_ = true;
    rows_ = 0;
    since_ = std::chrono::steady_clock::now();
}

void StoreBatch::wrote() {
    ++rows_;
    if (rows_ >= MAX_ROWS || std::chrono::steady_clock::now() - since_ >= MAX_HOLD) {
        release();
    }
}

void StoreBatch::release() {
    if (!open_) {
        return;
    }
    open_ = false;
    db_.end_bulk();
}

void StoreBatch::discard() noexcept {
    if (!open_) {
        return;
    }
    open_ = false;
    try {
        db_.rollback();
    } catch (...) {
    }
    // A separate try, so end_bulk() runs even when rollback() threw.
    try {
        db_.end_bulk();
    } catch (...) {
    }
}
