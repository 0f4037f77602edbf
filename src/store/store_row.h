#pragma once

#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

// One result row, readable by position and by column name.
class StoreRow {
public:
    StoreRow() = default;
    StoreRow(std::shared_ptr<const QStringList> columns, QVariantList values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    qsizetype size() const { return values_.size(); }
    const QVariant& operator[](qsizetype i) const { return values_.at(i); }
    const QVariant& operator[](int i) const { return values_.at(i); }
    // Null QVariant when no column has that name.
    QVariant operator[](const QString& name) const;
    QVariant operator[](const char* name) const { return (*this)[QString::fromUtf8(name)]; }
    const QStringList& columns() const;
    const QVariantList& values() const { return values_; }

private:
    std::shared_ptr<const QStringList> columns_;
    QVariantList values_;
};

using StoreRows = std::vector<StoreRow>;
