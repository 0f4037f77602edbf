/*
 * Deletes track rows by stored path in one transaction; the result counts the paths given, not the
 * rows deleted.
 */
#include "reconcile/mass_removal.h"

#include "store/library_db.h"
#include "store/transaction_guard.h"

int remove_track_rows(LibraryDB& db, const QStringList& stored_paths) {
    TransactionGuard tx(db);
    for (const QString& path : stored_paths) {
        db.execute(QStringLiteral("DELETE FROM tracks WHERE path = ?"), {path});
    }
    tx.commit();
    return static_cast<int>(stored_paths.size());
}
