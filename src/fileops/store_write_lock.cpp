/*
 * Opens the store's write transaction ahead of a change to files and turns a failure to get it
 * into NothingChanged.
 */
#include "fileops/store_write_lock.h"

#include "store/library_db.h"
#include "store/store_messages.h"

namespace {

// Keeps the two sentences of what() apart: "Disk full" becomes "Disk full. Nothing was changed."
QString sentence(const QString& text) {
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

} // namespace

NothingChanged::NothingChanged(const QString& reason)
    : std::runtime_error(
          (sentence(reason) + QStringLiteral(" Nothing was changed.")).toStdString()),
      reason_(reason) {}

StoreWriteLock::StoreWriteLock(LibraryDB* db) {
    if (!db) {
        return;
    }
    try {
        tx_.emplace(*db, TransactionGuard::Mode::Immediate);
    } catch (const SqliteError& e) {
        throw NothingChanged(store_failure_text(e));
    }
}

void StoreWriteLock::commit() {
    if (tx_) {
        tx_->commit();
    }
}
