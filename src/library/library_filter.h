#pragma once

#include <QSortFilterProxyModel>

class LibraryTreeModel;
class TreeNode;

// The search filter between the tree model and the view: a row passes when one of its cells
// contains the query (letter case ignored) or a row below it passes. Sorts text columns by
// display text, letter case ignored, and number columns by value.
class LibraryFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit LibraryFilter(QObject* parent = nullptr);

    QString pattern;

    void setQuery(const QString& text);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool lessThan(const QModelIndex& source_left, const QModelIndex& source_right) const override;

private:
    bool accepts(const TreeNode& node) const;
    bool matches(const TreeNode& node) const;
};
