/*
 * Finds a row's value by column name; of duplicate names the first counts.
 */
#include "store/store_row.h"

QVariant StoreRow::operator[](const QString& name) const {
    if (!columns_) {
        return QVariant();
    }
    const qsizetype i = columns_->indexOf(name);
    // A column beyond the row's values reads as null too.
    return i < 0 || i >= values_.size() ? QVariant() : values_.at(i);
}

const QStringList& StoreRow::columns() const {
    // Static, so the returned reference stays valid after the call.
    static const QStringList none;
    return columns_ ? *columns_ : none;
}
