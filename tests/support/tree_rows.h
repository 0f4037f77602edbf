#pragma once

#include <QModelIndex>
#include <QStringList>

class QTreeView;

// The view index of the row reached by following these first-column texts from the top;
// invalid when there is no such row.
QModelIndex find_row(const QTreeView& tree, const QStringList& labels);

// Selects whole rows, replacing the selection.
void select_rows(QTreeView& tree, const QList<QModelIndex>& rows);

// The first-column texts of a row's children.
QStringList child_labels(const QTreeView& tree, const QModelIndex& parent);
