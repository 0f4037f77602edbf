/*
 * Finds, selects and reads tree rows through the view's model, so rows in collapsed branches count
 * as well.
 */
#include "support/tree_rows.h"

#include <QItemSelectionModel>
#include <QTreeView>

QModelIndex find_row(const QTreeView& tree, const QStringList& labels) {
    const QAbstractItemModel* model = tree.model();
    QModelIndex parent;
    // Each label is sought only among the children of the row found before it. The first match
    // wins and there is no going back to a later row of the same text. With no labels the invalid
    // root index is returned.
    for (const QString& label : labels) {
        QModelIndex found;
        for (int row = 0; model && row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (index.data().toString() == label) {
                found = index;
                break;
            }
        }
        if (!found.isValid()) {
            return {};
        }
        parent = found;
    }
    return parent;
}

void select_rows(QTreeView& tree, const QList<QModelIndex>& rows) {
    QItemSelectionModel* selection = tree.selectionModel();
    selection->clearSelection();
    for (const QModelIndex& row : rows) {
        // Select without Clear adds to the selection, so rows from earlier rounds stay selected.
        selection->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

QStringList child_labels(const QTreeView& tree, const QModelIndex& parent) {
    QStringList out;
    const QAbstractItemModel* model = tree.model();
    for (int row = 0; model && row < model->rowCount(parent); ++row) {
        out << model->index(row, 0, parent).data().toString();
    }
    return out;
}
