#pragma once

#include "store/library_db.h"

// The one door to SQL text on the store's connection. Only the store's own files include
// this header (and the tests, to look at a store); every other folder asks the store's named
// methods. scripts/check_store_sql fails on any other file of src/ that includes it.
class StoreSql {
public:
    explicit StoreSql(LibraryDB& db) : db_(db) {}

    StoreRows execute(const QString& sql, const QVariantList& params = {}) {
        return db_.execute(sql, params);
    }
    void query_each(const QString& sql, const QVariantList& params,
                    const std::function<void(const RowView&)>& visit) {
        db_.query_each(sql, params, visit);
    }
    StoreRows exec_retry(const QString& sql, const QVariantList& params = {}, bool commit = false,
                         int attempts = 15) {
        return db_.exec_retry(sql, params, commit, attempts);
    }
    // Rows the last statement changed.
    int changes() const { return db_.changes(); }
    sqlite3* connection() const { return db_.conn_; }

private:
    LibraryDB& db_;
};

inline StoreSql store_sql(LibraryDB& db) {
    return StoreSql(db);
}
