#include "ui/library_browser.h"

#include "app/diagnostics.h"
#include "app/path_flavour.h"
#include "store/store_messages.h"
#include "ui/library_filter.h"
#include "ui/library_tree_model.h"
#include "ui/main_window.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

namespace {

const QString TRACK_PREFIX = QStringLiteral("TRACK::");
// Long enough to read a failure's advice.
constexpr int FAILURE_STATUS_MS = 8000;

// A stored path with its separators unified, repeated separators and "." components dropped.
QString normalised_path(const QString& path) {
    return read_path(path, native_flavour()).text(native_flavour());
}

} // namespace

LibraryBrowser::LibraryBrowser(MainWindow& window) : QObject(&window), w_(window) {}

LibraryBrowser::~LibraryBrowser() = default;

void LibraryBrowser::_load_from_db() {
    LibraryDB& db = *w_.ctx().db;
    _install_model(new LibraryTreeModel(db, w_.cmb_group->currentText(), _colors(), this));
    try {
        const StoreRows count = db.execute(QStringLiteral("SELECT COUNT(*) FROM tracks"));
        if (!count.empty() && count.front().size() > 0) {
            w_.statusBar()->showMessage(
                QStringLiteral("%1 track(s) in library").arg(count.front()[0].toLongLong()), 5000);
        }
    } catch (...) {
        // The count only decorates the status bar; "tracks loaded" stays.
    }
}

void LibraryBrowser::_reload_model() {
    _load_or_report();
}

bool LibraryBrowser::_load_or_report() {
    try {
        _load_from_db();
        return true;
    } catch (...) {
        report_to_stderr(QStringLiteral("library tree"), std::current_exception());
        w_.statusBar()->showMessage(failure_in_words(std::current_exception()), FAILURE_STATUS_MS);
        return false;
    }
}

void LibraryBrowser::_set_model(const StoreRows& rows) {
    _install_model(new LibraryTreeModel(rows, w_.cmb_group->currentText(), _colors(), this));
}

QHash<QString, QString> LibraryBrowser::_colors() const {
    return w_.theme ? w_.theme->_color_dict() : LibraryTreeModel::ColorMap();
}

void LibraryBrowser::_install_model(LibraryTreeModel* new_model) {
    QTreeView* tree = w_.tree;
    auto* new_proxy = new LibraryFilter(this);
    new_proxy->setSourceModel(new_model);

    QItemSelectionModel* old_selection = tree->selectionModel();
    if (model) {
        // The columns as the user left them; the new model would reset them.
        column_states_.insert(shown_grouping_, tree->header()->saveState());
    }
    tree->setModel(new_proxy);
    // The view made a selection model of its own for the new filter; the old pair and its
    // selection model go once control is back in the event loop, so a caller still holding
    // one of their indexes is safe until then.
    if (old_selection) {
        old_selection->deleteLater();
    }
    if (proxy) {
        proxy->deleteLater();
    }
    if (model) {
        model->deleteLater();
    }
    model = new_model;
    proxy = new_proxy;

    _apply_columns(w_.cmb_group->currentText());
    tree->setTextElideMode(Qt::ElideMiddle);
    tree->setUniformRowHeights(true);
    w_.statusBar()->showMessage(QStringLiteral("%1 tracks loaded").arg(new_model->track_count()));
}

void LibraryBrowser::_apply_columns(const QString& grouping) {
    QHeaderView* header = w_.tree->header();
    const auto saved = column_states_.constFind(grouping);
    if (saved == column_states_.constEnd() || !header->restoreState(*saved)) {
        header->setSectionResizeMode(QHeaderView::Interactive);
        for (int i = 0; i < int(DEFAULT_COLUMN_WIDTHS.size()); ++i) {
            w_.tree->setColumnWidth(i, DEFAULT_COLUMN_WIDTHS[size_t(i)]);
        }
    }
    header->setStretchLastSection(true);
    shown_grouping_ = grouping;
}

QHash<QString, QByteArray> LibraryBrowser::column_states() const {
    QHash<QString, QByteArray> states = column_states_;
    if (model) {
        states.insert(shown_grouping_, w_.tree->header()->saveState());
    }
    return states;
}

void LibraryBrowser::set_column_states(const QHash<QString, QByteArray>& states) {
    column_states_ = states;
    if (model) {
        _apply_columns(shown_grouping_);
    }
}

void LibraryBrowser::reset_columns() {
    column_states_.clear();
    QHeaderView* header = w_.tree->header();
    for (int logical = 0; logical < header->count(); ++logical) {
        header->moveSection(header->visualIndex(logical), logical);
        header->showSection(logical);
    }
    // The header's own initial sort: the first column, descending.
    header->setSortIndicator(0, Qt::DescendingOrder);
    if (model) {
        _apply_columns(shown_grouping_);
    }
}

void LibraryBrowser::_apply_filter(const QString& text) {
    if (!proxy) {
        return;
    }
    proxy->setQuery(text);
    if (!text.trimmed().isEmpty()) {
        w_.tree->expandAll();
    }
}

QString LibraryBrowser::_node_key(const TreeNode& node) {
    // An absent field is an empty text in NodeData, which is what a key needs.
    const NodeData& d = node.data;
    const QString sep = QStringLiteral("::");
    switch (d.type) {
    case NodeData::Type::Track:
        return TRACK_PREFIX + d.path;
    case NodeData::Type::Album:
        return QStringLiteral("ALBUM::") + d.artist() + sep + d.genre() + sep + d.album();
    case NodeData::Type::Artist:
        return QStringLiteral("ARTIST::") + d.artist() + sep + d.genre();
    case NodeData::Type::Genre:
        return QStringLiteral("GENRE::") + d.genre();
    case NodeData::Type::None:
        break;
    }
    return QStringLiteral("LABEL::") + node.label;
}

void LibraryBrowser::_iter_source_indexes(
    const QModelIndex& parent, const std::function<void(const QModelIndex&)>& visit) const {
    if (!model) {
        return;
    }
    const int rows = model->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        visit(index);
        _iter_source_indexes(index, visit);
    }
}

ViewState LibraryBrowser::_capture_view_state() const {
    ViewState state;
    state.vscroll = w_.tree->verticalScrollBar()->value();
    state.filter = w_.ed_search->text();
    if (!model || !proxy) {
        return state;
    }
    _iter_source_indexes(QModelIndex(), [&](const QModelIndex& source) {
        const TreeNode* node = model->node_from_index(source);
        // A track never has children, so the view never shows it expanded.
        if (node->is_track()) {
            return;
        }
        const QModelIndex shown = proxy->mapFromSource(source);
        if (shown.isValid() && w_.tree->isExpanded(shown)) {
            state.expanded.insert(_node_key(*node));
        }
    });
    if (const QItemSelectionModel* selection = w_.tree->selectionModel()) {
        for (const QModelIndex& index : selection->selectedRows(0)) {
            if (const TreeNode* node = model->node_from_index(proxy->mapToSource(index))) {
                state.selected.insert(_node_key(*node));
            }
        }
    }
    return state;
}

void LibraryBrowser::_restore_view_state(const ViewState& state,
                                         const std::optional<QString>& focus_track_path) {
    if (!model || !proxy) {
        return;
    }
    QTreeView* tree = w_.tree;

    QString target;
    if (focus_track_path) {
        target = TRACK_PREFIX + normalised_path(*focus_track_path);
    } else if (!state.selected.isEmpty()) {
        target = *state.selected.constBegin();
    }
    const bool track_target = target.startsWith(TRACK_PREFIX);
    const QStringView target_path = QStringView(target).mid(track_target ? TRACK_PREFIX.size() : 0);

    // One walk finds the nodes of the wanted keys; where nodes share a key the last one met
    // wins. Tracks are matched by path without building their keys.
    QHash<QString, QModelIndex> to_expand;
    QModelIndex target_source;
    _iter_source_indexes(QModelIndex(), [&](const QModelIndex& source) {
        const TreeNode* node = model->node_from_index(source);
        if (node->is_track()) {
            if (track_target && node->data.path == target_path) {
                target_source = source;
            }
            return;
        }
        const QString key = _node_key(*node);
        if (state.expanded.contains(key)) {
            to_expand.insert(key, source);
        }
        if (!track_target && key == target) {
            target_source = source;
        }
    });

    // With a relayout pending the view only records each expansion; laying out once
    // afterwards keeps restoring many expanded rows from costing a pass per row.
    tree->setRootIndex(tree->rootIndex());
    for (const QModelIndex& source : std::as_const(to_expand)) {
        const QModelIndex shown = proxy->mapFromSource(source);
        if (shown.isValid()) {
            tree->expand(shown);
        }
    }

    const QModelIndex shown_target =
        target_source.isValid() ? proxy->mapFromSource(target_source) : QModelIndex();
    if (shown_target.isValid()) {
        QItemSelectionModel* selection = tree->selectionModel();
        selection->clearSelection();
        selection->setCurrentIndex(shown_target, QItemSelectionModel::Select |
                                                     QItemSelectionModel::Rows |
                                                     QItemSelectionModel::Current);
        tree->scrollTo(shown_target);
    }

    try {
        {
            const QSignalBlocker block(w_.ed_search);
            w_.ed_search->setText(state.filter);
        }
        _apply_filter(state.filter);
    } catch (...) {
        // The rest of the view is still worth restoring.
    }

    // The scroll range must reflect the restored rows before the old position is set.
    tree->doItemsLayout();
    tree->verticalScrollBar()->setValue(state.vscroll);
}

void LibraryBrowser::_reload_preserving_view(const std::optional<QString>& focus_track_path) {
    // A restore still waiting holds the user's view; the tree on screen does not yet.
    PendingRestore next = pending_ ? *pending_ : PendingRestore{_capture_view_state(), {}};
    if (focus_track_path) {
        next.focus = focus_track_path;
    }
    if (!_load_or_report()) {
        return;
    }
    pending_ = std::move(next);
    const quint64 generation = ++restore_generation_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != restore_generation_ || !pending_) {
            return;
        }
        const PendingRestore restore = std::move(*pending_);
        pending_.reset();
        _restore_view_state(restore.state, restore.focus);
    });
}

QString LibraryBrowser::path_identity(const QString& path, PathFlavour flavour) {
    if (flavour == PathFlavour::Windows) {
        QString key = path;
        key.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return key.toCaseFolded();
    }
    return path;
}

QStringList LibraryBrowser::_collect_selected_file_paths() const {
    QStringList paths;
    const QItemSelectionModel* selection = w_.tree->selectionModel();
    if (!model || !proxy || !selection) {
        return paths;
    }
    QSet<QString> seen;
    const auto add = [&](const QString& path) {
        const QString identity = path_identity(path);
        if (!seen.contains(identity)) {
            seen.insert(identity);
            paths << path;
        }
    };
    // The ranges in the selection model's order, one column-0 index per selected row.
    for (const QItemSelectionRange& range : selection->selection()) {
        if (range.left() > 0 || range.model() != proxy) {
            continue;
        }
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QModelIndex source = proxy->mapToSource(proxy->index(row, 0, range.parent()));
            const TreeNode* node = model->node_from_index(source);
            if (!node) {
                continue;
            }
            if (node->is_track()) {
                add(node->data.path);
            } else if (node->is_album()) {
                // The album's tracks in store order, those hidden by the filter included.
                for (const auto& child : node->children) {
                    if (child->is_track()) {
                        add(child->data.path);
                    }
                }
            }
        }
    }
    return paths;
}
