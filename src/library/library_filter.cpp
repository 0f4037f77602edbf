/*
 * Decides which tree rows a search leaves visible and how rows are ordered. setQuery stores the
 * text and makes the proxy ask filterAcceptsRow again, which looks up the row's TreeNode and tests
 * it and then its subtree, stopping at the first hit. Sorting runs apart from that through
 * lessThan.
 */
#include "library/library_filter.h"

#include "library/library_tree_model.h"

LibraryFilter::LibraryFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    setRecursiveFilteringEnabled(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(false);
}

void LibraryFilter::setQuery(const QString& text) {
    pattern = text.isNull() ? QString(QLatin1String("")) : text;
    // Setting pattern without this call would leave the rows of the former query showing.
    invalidateFilter();
}

bool LibraryFilter::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (pattern.isEmpty()) {
        return true;
    }
    const auto* model = qobject_cast<const LibraryTreeModel*>(sourceModel());
    // With a query set, a source of another type shows no rows.
    if (!model) {
        return false;
    }
    const TreeNode* node = model->node_from_index(model->index(source_row, 0, source_parent));
    return node && accepts(*node);
}

bool LibraryFilter::lessThan(const QModelIndex& source_left,
                             const QModelIndex& source_right) const {
    const auto columns = tree_columns();
    const int column = source_left.column();
    const auto* model = qobject_cast<const LibraryTreeModel*>(sourceModel());
    if (model && column >= 0 && column < int(columns.size()) &&
        columns[size_t(column)].sort == TreeColumn::Sort::Number) {
        // By value 9 comes before 10; as text "10" would come first.
        const TreeNode* left = model->node_from_index(source_left);
        const TreeNode* right = model->node_from_index(source_right);
        if (left && right) {
            return columns[size_t(column)].number(*left) < columns[size_t(column)].number(*right);
        }
    }
    return QSortFilterProxyModel::lessThan(source_left, source_right);
}

// A hit counts upwards only: a matching group stays visible, but its children must each pass by
// themselves.
bool LibraryFilter::accepts(const TreeNode& node) const {
    if (matches(node)) {
        return true;
    }
    for (const auto& child : node.children) {
        if (accepts(*child)) {
            return true;
        }
    }
    return false;
}

// The cell texts are the model's display texts; those of durations and sizes are built on
// the stack, since this runs for every row on every search.
bool LibraryFilter::matches(const TreeNode& node) const {
    const auto hit = [this](const QString& text) {
        return !text.isEmpty() && text.contains(pattern, Qt::CaseInsensitive);
    };
    const NodeData& d = node.data;
    if (hit(node.label)) {
        return true;
    }
    // Groups carry only some fields: under the Genre grouping a top node has its genre but no
    // artist.
    if ((d.has(NodeData::ALBUM) && hit(d.album())) ||
        (d.has(NodeData::ARTIST) && hit(d.artist())) ||
        (d.has(NodeData::GENRE) && hit(d.genre())) ||
        (d.has(NodeData::COMPOSER) && hit(d.composer()))) {
        return true;
    }
    // Path, duration and size are filled in for tracks only, so a group is finished here.
    if (!node.is_track()) {
        return false;
    }
    // The number texts come last, formatted only when everything before them missed.
    return hit(d.path) ||
           CellText::duration(d.duration).view().contains(pattern, Qt::CaseInsensitive) ||
           CellText::size(d.size).view().contains(pattern, Qt::CaseInsensitive);
}
