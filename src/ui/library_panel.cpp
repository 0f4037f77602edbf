/*
 * Shows the library as a grouped, searchable tree and carries the user's view from one model to
 * the next. Each load ends in install_model, which wraps a LibraryTreeModel in a LibraryFilter and
 * replaces the old pair as a whole. The tree and its selection speak in filter indexes while nodes
 * are found through source indexes, so code crossing over must map them. What has to outlive a
 * model is kept as text (node keys and paths) or as a header state per grouping. A refresh either
 * patches rows in place or rebuilds and restores the view one event-loop turn later.
 */
#include "ui/library_panel.h"

#include "app/album_order.h"
#include "app/diagnostics.h"
#include "app/path_flavour.h"
#include "context/app_context.h"
#include "library/library_filter.h"
#include "library/library_tree_model.h"
#include "store/store_messages.h"
#include "ui/action_registry.h"

#include <QAction>
#include <QBitArray>
#include <QComboBox>
#include <QDataStream>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace {

const QString TRACK_PREFIX = QStringLiteral("TRACK::");
// Long enough to read a failure's advice.
constexpr int FAILURE_STATUS_MS = 8000;

// A stored path with its separators unified, repeated separators and "." components dropped.
QString normalised_path(const QString& path) {
    return read_path(path, native_flavour()).text(native_flavour());
}

// The album nodes below node, in the model's order.
void collect_albums(const TreeNode& node, std::vector<const TreeNode*>& albums) {
    for (const auto& child : node.children) {
        if (child->is_album()) {
            // The pointers are borrowed from the model's tree and are valid only as long as that
            // model is.
            albums.push_back(child.get());
        } else if (!child->is_track()) {
            // Anything that is neither album nor track is searched further, so albums are found
            // however many levels lie between.
            collect_albums(*child, albums);
        }
    }
}

// How many columns a header's saved state knows, read the way QHeaderView writes it; -1 when
// the state cannot be read.
int saved_section_count(const QByteArray& state) {
    // The stream carries no field names, so the fields must be read in the order and with the
    // types they were written. Only count is wanted; the others are read to get to it.
    QDataStream in(state);
    in.setVersion(QDataStream::Qt_5_0);
    int marker = 0;
    int version = -1;
    in >> marker >> version;
    // Another marker or version could mean another layout, so nothing after it is read.
    if (marker != 0xff || version != 0) {
        return -1;
    }
    int orientation = 0;
    int order = 0;
    int sort_section = 0;
    bool sort_shown = false;
    QList<int> visual;
    QList<int> logical;
    QBitArray hidden;
    QHash<int, int> hidden_sizes;
    int length = 0;
    int count = -1;
    in >> orientation >> order >> sort_section >> sort_shown >> visual >> logical >> hidden >>
        hidden_sizes >> length >> count;
    // A state that ends too early leaves the stream in an error status, which keeps a half-read
    // count from being returned.
    return in.status() == QDataStream::Ok ? count : -1;
}

} // namespace

LibraryPanel::LibraryPanel(AppContext& ctx, QStatusBar& status_bar, ActionRegistry& actions,
                           QWidget* parent)
    : QWidget(parent), ctx_(ctx), status_bar_(status_bar) {
    // Both builders run before the connections, which need grouping_, search_ and tree_. It also
    // means that filling the grouping box starts no reload.
    build_toolbar();
    build_tree();
    connect(grouping_, &QComboBox::currentTextChanged, this, &LibraryPanel::reload_model);
    // Searching waits for Enter: typing alone filters nothing.
    connect(search_, &QLineEdit::returnPressed, this, [this] { apply_filter(search_->text()); });
    connect(actions.add(QStringLiteral("edit.select_all"), QStringLiteral("Select All"),
                        QKeySequence(QStringLiteral("Ctrl+A"))),
            &QAction::triggered, tree_, &QTreeView::selectAll);
    connect(actions.add(QStringLiteral("view.expand_all"), QStringLiteral("Expand All")),
            &QAction::triggered, tree_, &QTreeView::expandAll);
    connect(actions.add(QStringLiteral("view.collapse_all"), QStringLiteral("Collapse All")),
            &QAction::triggered, tree_, &QTreeView::collapseAll);
}

LibraryPanel::~LibraryPanel() = default;

void LibraryPanel::build_toolbar() {
    toolbar_ = new QWidget(this);
    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(0, 0, 0, 0);
    grouping_ = new QComboBox(toolbar_);
    // These texts are more than labels: the current one is handed to the model as its grouping and
    // is the key of the saved column layouts.
    grouping_->addItems(
        {QStringLiteral("Genre"), QStringLiteral("Artist"), QStringLiteral("Album")});
    grouping_->setCurrentText(QStringLiteral("Genre"));
    search_ = new QLineEdit(toolbar_);
    search_->setPlaceholderText(QStringLiteral("Press Enter to search"));
    row->addWidget(new QLabel(QStringLiteral("Grouping:"), toolbar_));
    row->addWidget(grouping_);
    row->addSpacing(20);
    row->addWidget(new QLabel(QStringLiteral("Search:"), toolbar_));
    row->addWidget(search_, 1);
}

void LibraryPanel::build_tree() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    tree_ = new QTreeView(this);
    tree_->setAlternatingRowColors(true);
    tree_->setSortingEnabled(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setDragEnabled(true);
    tree_->setAcceptDrops(false);
    // Tracks can be dragged out, but the tree takes no drops; Qt offers those to the nearest
    // parent widget that accepts them.
    tree_->setDragDropMode(QAbstractItemView::DragOnly);
    tree_->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_->header(), &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& pos) {
                QMenu* menu = make_header_menu(this);
                // popup returns at once, so the menu has to free itself on closing. Otherwise each
                // right click would leave one more menu among the panel's children.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(tree_->header()->mapToGlobal(pos));
            });
    column->addWidget(tree_);

    // Over the empty tree; clicks and drops (a folder to import) reach the tree below it.
    empty_hint_ = new QLabel(tree_->viewport());
    empty_hint_->setObjectName(QStringLiteral("empty_library_hint"));
    empty_hint_->setAlignment(Qt::AlignCenter);
    empty_hint_->setWordWrap(true);
    empty_hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    empty_hint_->hide();
    // The hint sits in no layout, so it learns of a new viewport size only through this filter.
    tree_->viewport()->installEventFilter(this);
}

void LibraryPanel::set_empty_hint(const QString& text) {
    empty_hint_->setText(text);
    show_empty_hint_if_empty();
}

void LibraryPanel::show_empty_hint_if_empty() {
    place_empty_hint();
    // The count is the model's, not the filter's, so a search without hits does not bring up the
    // hint. Before the first model it stays hidden too, as nothing is known about the library yet.
    empty_hint_->setVisible(model_ && model_->track_count() == 0 && !empty_hint_->text().isEmpty());
}

void LibraryPanel::place_empty_hint() {
    const int margin = 24;
    // In a viewport of 400 by 300 the hint covers 352 by 252, starting at (24, 24).
    empty_hint_->setGeometry(tree_->viewport()->rect().adjusted(margin, margin, -margin, -margin));
}

bool LibraryPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_->viewport() && event->type() == QEvent::Resize) {
        place_empty_hint();
    }
    // The event is passed on, since the viewport still needs its own resize.
    return QWidget::eventFilter(watched, event);
}

void LibraryPanel::load_from_db() {
    LibraryDB& db = *ctx_.db;
    // If building the model throws, install_model is not entered and the tree on screen stays as
    // it was.
    install_model(new LibraryTreeModel(db, grouping_->currentText(), colors_, this));
    try {
        status_bar_.showMessage(QStringLiteral("%1 track(s) in library").arg(db.track_count()),
                                5000);
    } catch (...) {
        // The count only decorates the status bar; "tracks loaded" stays.
    }
}

// The slot of the grouping box. The result can be dropped because load_or_report has already
// reported a failure.
void LibraryPanel::reload_model() {
    load_or_report();
}

bool LibraryPanel::load_or_report() {
    try {
        load_from_db();
        return true;
    } catch (...) {
        report_to_stderr(QStringLiteral("library tree"), std::current_exception());
        status_bar_.showMessage(failure_in_words(std::current_exception()), FAILURE_STATUS_MS);
        return false;
    }
}

// Builds the tree from records the caller already has, without asking the store.
void LibraryPanel::set_model(const std::vector<TrackRecord>& rows) {
    install_model(new LibraryTreeModel(rows, grouping_->currentText(), colors_, this));
}

void LibraryPanel::install_model(LibraryTreeModel* new_model) {
    QTreeView* tree = tree_;
    auto* new_proxy = new LibraryFilter(this);
    new_proxy->setSourceModel(new_model);

    // Fetched before setModel, which gives the tree another selection model but does not delete
    // this one.
    QItemSelectionModel* old_selection = tree->selectionModel();
    // shown_grouping_ still names the grouping on screen, while the box may already hold the next
    // one. When the user goes from Genre to Artist, the header is saved here under Genre, and
    // apply_columns then loads the one for Artist and moves shown_grouping_ on.
    if (model_) {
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
    if (proxy_) {
        proxy_->deleteLater();
    }
    if (model_) {
        model_->deleteLater();
    }
    model_ = new_model;
    proxy_ = new_proxy;

    // Must follow setModel: the header needs the new model's sections before widths can be set or
    // restored.
    apply_columns(grouping_->currentText());
    tree->setTextElideMode(Qt::ElideMiddle);
    tree->setUniformRowHeights(true);
    status_bar_.showMessage(QStringLiteral("%1 tracks loaded").arg(new_model->track_count()));
    show_empty_hint_if_empty();
    // Comes last, so that a slot finds the model, the filter, the columns and the hint all
    // belonging to the new load.
    emit reloaded();
}

void LibraryPanel::apply_columns(const QString& grouping) {
    QHeaderView* header = tree_->header();
    const auto saved = column_states_.constFind(grouping);
    // A grouping without a saved header and a state that restoreState refuses both end up with the
    // defaults.
    if (saved == column_states_.constEnd() || !header->restoreState(*saved)) {
        apply_default_columns();
    } else {
        // Columns added since the header was saved look as at a first start.
        const auto columns = tree_columns();
        // If the state was saved with 6 columns and there are now 8, only columns 6 and 7 get
        // their defaults. An unreadable count of -1 becomes 0, so then every column does.
        for (int i = std::max(0, saved_section_count(*saved)); i < int(columns.size()); ++i) {
            tree_->setColumnWidth(i, columns[size_t(i)].default_width);
            header->setSectionHidden(i, !columns[size_t(i)].shown_by_default);
        }
    }
    header->setStretchLastSection(true);
    shown_grouping_ = grouping;
}

// Sets widths and which columns show, but neither their order nor the sorting; reset_columns sees
// to those itself.
void LibraryPanel::apply_default_columns() {
    QHeaderView* header = tree_->header();
    header->setSectionResizeMode(QHeaderView::Interactive);
    const auto columns = tree_columns();
    for (int i = 0; i < int(columns.size()); ++i) {
        // Hidden columns get a width as well: the header keeps it and uses it when the column is
        // shown again.
        tree_->setColumnWidth(i, columns[size_t(i)].default_width);
        header->setSectionHidden(i, !columns[size_t(i)].shown_by_default);
    }
}

// Reflects the header at the moment of the call, so a menu is made for one showing. The parent
// owns it unless the caller arranges for it to go earlier.
QMenu* LibraryPanel::make_header_menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("library_header_menu"));
    QHeaderView* header = tree_->header();
    const auto columns = tree_columns();
    for (int i = 0; i < int(columns.size()); ++i) {
        QAction* action = menu->addAction(QString::fromUtf8(columns[size_t(i)].header));
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(i));
        // The last column shown stays: a tree without columns could not be brought back.
        action->setEnabled(header->isSectionHidden(i) ||
                           header->count() - header->hiddenSectionCount() > 1);
        // Connected after setChecked, so that setting the initial check marks does not touch the
        // header.
        connect(action, &QAction::toggled, this, [this, i](bool shown) {
            tree_->header()->setSectionHidden(i, !shown);
            // A column that comes back without a width would still be invisible, so it gets its
            // default.
            if (shown && tree_->header()->sectionSize(i) <= 0) {
                tree_->setColumnWidth(i, tree_columns()[size_t(i)].default_width);
            }
        });
    }
    return menu;
}

// The stored entry for the grouping on screen dates from the last change of model, so the live
// header is laid over a copy. Without a model there is no header worth saving, and the stored
// states are given as they are.
QHash<QString, QByteArray> LibraryPanel::column_states() const {
    QHash<QString, QByteArray> states = column_states_;
    if (model_) {
        states.insert(shown_grouping_, tree_->header()->saveState());
    }
    return states;
}

void LibraryPanel::set_column_states(const QHash<QString, QByteArray>& states) {
    column_states_ = states;
    // Before the first model the states are only stored; install_model applies them once the
    // header has sections. With a model, the layout on screen gives way at once.
    if (model_) {
        apply_columns(shown_grouping_);
    }
}

void LibraryPanel::reset_columns() {
    // Cleared first, so that the apply_columns call below finds nothing saved and does not bring
    // the old layout back.
    column_states_.clear();
    QHeaderView* header = tree_->header();
    for (int logical = 0; logical < header->count(); ++logical) {
        // Each pass puts one column in its final place and leaves the earlier ones alone. From the
        // visual order 2, 0, 1, moving column 0 gives 0, 2, 1, and moving column 1 gives 0, 1, 2.
        header->moveSection(header->visualIndex(logical), logical);
    }
    apply_default_columns();
    // The header's own initial sort: the first column, descending.
    header->setSortIndicator(0, Qt::DescendingOrder);
    if (model_) {
        apply_columns(shown_grouping_);
    }
}

void LibraryPanel::apply_filter(const QString& text) {
    if (!proxy_) {
        return;
    }
    proxy_->setQuery(text);
    // A search opens the whole tree, so that hits inside collapsed branches can be seen. Blank
    // text still reaches the filter, but leaves the expansion alone.
    if (!text.trimmed().isEmpty()) {
        tree_->expandAll();
    }
}

// Names a node by its content, so that it can be found again in another model, where indexes and
// pointers mean nothing. Artist A, genre Jazz and album B give "ALBUM::A::Jazz::B". The prefix
// keeps a genre and an artist of the same name apart. Keys need not be unique, and a change of
// format makes keys kept from before match nothing.
QString LibraryPanel::node_key(const TreeNode& node) {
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

// Walks depth first and gives each parent before its children. visit must not add or remove rows,
// because the row count is taken once before the loop.
void LibraryPanel::iter_source_indexes(const QModelIndex& parent,
                                       const std::function<void(const QModelIndex&)>& visit) const {
    if (!model_) {
        return;
    }
    const int rows = model_->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model_->index(row, 0, parent);
        visit(index);
        iter_source_indexes(index, visit);
    }
}

ViewState LibraryPanel::capture_view_state() const {
    ViewState state;
    state.vscroll = tree_->verticalScrollBar()->value();
    state.filter = search_->text();
    // The scroll position and the search text are worth keeping even without a model; the rest
    // needs nodes.
    if (!model_ || !proxy_) {
        return state;
    }
    iter_source_indexes(QModelIndex(), [&](const QModelIndex& source) {
        const TreeNode* node = model_->node_from_index(source);
        // A track never has children, so the view never shows it expanded.
        if (node->is_track()) {
            return;
        }
        // A node hidden by the filter has no row in the tree, so its expansion cannot be asked for
        // and is not recorded.
        const QModelIndex shown = proxy_->mapFromSource(source);
        if (shown.isValid() && tree_->isExpanded(shown)) {
            state.expanded.insert(node_key(*node));
        }
    });
    if (const QItemSelectionModel* selection = tree_->selectionModel()) {
        for (const QModelIndex& index : selection->selectedRows(0)) {
            // The selection holds filter indexes, which must be mapped back before the model can
            // give their nodes.
            if (const TreeNode* node = model_->node_from_index(proxy_->mapToSource(index))) {
                state.selected.insert(node_key(*node));
            }
        }
    }
    return state;
}

QStringList LibraryPanel::expanded_keys() const {
    QStringList keys = capture_view_state().expanded.values();
    // A QSet has no fixed order, so sorting makes the same expansion always give the same list.
    keys.sort();
    return keys;
}

// Opens the nodes of these keys through restore_view_state, and collapses none of the others. With
// no selected key and no focus there is no target, so the current selection is left alone. The
// filter and scroll position are filled in from the screen because the restore sets both, and
// empty ones would clear the search and jump to the top.
void LibraryPanel::expand_keys(const QStringList& keys) {
    ViewState state;
    state.expanded = QSet<QString>(keys.begin(), keys.end());
    state.filter = search_->text();
    state.vscroll = tree_->verticalScrollBar()->value();
    restore_view_state(state);
}

void LibraryPanel::restore_view_state(const ViewState& state,
                                      const std::optional<QString>& focus_track_path) {
    if (!model_ || !proxy_) {
        return;
    }
    QTreeView* tree = tree_;

    QString target;
    if (focus_track_path) {
        // Only the given path is normalised; node paths are compared with it exactly as they
        // stand, letter case included.
        target = TRACK_PREFIX + normalised_path(*focus_track_path);
    } else if (!state.selected.isEmpty()) {
        // At most one row is selected again, even if several were before. The set has no order, so
        // which of them it is cannot be relied on.
        target = *state.selected.constBegin();
    }
    const bool track_target = target.startsWith(TRACK_PREFIX);
    const QStringView target_path = QStringView(target).mid(track_target ? TRACK_PREFIX.size() : 0);

    // One walk finds the nodes of the wanted keys; where nodes share a key the last one met
    // wins. Tracks are matched by path without building their keys.
    QHash<QString, QModelIndex> to_expand;
    QModelIndex target_source;
    iter_source_indexes(QModelIndex(), [&](const QModelIndex& source) {
        const TreeNode* node = model_->node_from_index(source);
        if (node->is_track()) {
            if (track_target && node->data.path == target_path) {
                target_source = source;
            }
            return;
        }
        const QString key = node_key(*node);
        if (state.expanded.contains(key)) {
            to_expand.insert(key, source);
        }
        // An empty target matches no node, since each key starts with a prefix.
        if (!track_target && key == target) {
            target_source = source;
        }
    });

    // With a relayout pending the view only records each expansion; laying out once
    // afterwards keeps restoring many expanded rows from costing a pass per row.
    tree->setRootIndex(tree->rootIndex());
    for (const QModelIndex& source : std::as_const(to_expand)) {
        const QModelIndex shown = proxy_->mapFromSource(source);
        // A node that the filter hides has no row to expand.
        if (shown.isValid()) {
            tree->expand(shown);
        }
    }

    const QModelIndex shown_target =
        target_source.isValid() ? proxy_->mapFromSource(target_source) : QModelIndex();
    if (shown_target.isValid()) {
        QItemSelectionModel* selection = tree->selectionModel();
        selection->clearSelection();
        selection->setCurrentIndex(shown_target, QItemSelectionModel::Select |
                                                     QItemSelectionModel::Rows |
                                                     QItemSelectionModel::Current);
        // Besides scrolling, this expands collapsed parents of the target. The scroll position it
        // reaches does not last, as the saved one is set at the end.
        tree->scrollTo(shown_target);
    }

    try {
        {
            // Keeps the restored text from looking like typing to whoever listens to the field.
            // The inner braces lift the block before the filter runs.
            const QSignalBlocker block(search_);
            search_->setText(state.filter);
        }
        // With search text this expands all the rows let through, whatever was restored above;
        // with blank text the restored expansion stands.
        apply_filter(state.filter);
    } catch (...) {
        // The rest of the view is still worth restoring.
    }

    // The scroll range must reflect the restored rows before the old position is set.
    tree->doItemsLayout();
    // The scroll bar limits the value to its range, so a tree that has become shorter ends up at
    // its bottom.
    tree->verticalScrollBar()->setValue(state.vscroll);
}

// Patches one track in place, which spares a rebuild and keeps the rest of the view. The two paths
// differ when the file was renamed or moved. False means that the row was not refreshed here and a
// full reload is needed.
bool LibraryPanel::refresh_row(const QString& old_path, const QString& new_path) {
    // The order matters: refresh_in_model uses model_ and the store without checking them. While a
    // restore is pending the tree does not show the user's view yet, so a row selected now could
    // be overruled by it.
    if (!model_ || !ctx_.db || pending_ || !refresh_in_model(old_path, new_path)) {
        return false;
    }
    // Looked up by the new path, which the track carries after the refresh. If the filter hides
    // it, the selection stays where it was.
    const QModelIndex shown = proxy_->mapFromSource(model_->track_index(new_path));
    if (shown.isValid()) {
        tree_->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        tree_->scrollTo(shown);
    }
    // The model is the same one, but its content has changed, so listeners are told as after a
    // load.
    emit reloaded();
    return true;
}

// Patches tracks whose paths are unchanged and, unlike refresh_row, leaves the selection alone. An
// empty list succeeds without a signal.
bool LibraryPanel::refresh_rows(const QStringList& paths) {
    if (!model_ || !ctx_.db || pending_) {
        return false;
    }
    for (const QString& path : paths) {
        if (!refresh_in_model(path, path)) {
            // Rows done so far stay refreshed: if the third of five paths fails, two are patched
            // and no signal goes out. The caller is expected to reload, which covers all five.
            return false;
        }
    }
    if (!paths.isEmpty()) {
        emit reloaded();
    }
    return true;
}

bool LibraryPanel::refresh_in_model(const QString& old_path, const QString& new_path) {
    try {
        // An exception and a refusal by the model come out as the same false, so callers have one
        // case to handle.
        return model_->refresh_track(*ctx_.db, old_path, new_path);
    } catch (...) {
        // A rebuild tells what went wrong.
        return false;
    }
}

// Gathers the view before loading, because the load replaces the nodes its keys are made from.
// Calls in the same turn merge: the second takes over the state of the first instead of capturing
// the fresh tree, the timer of generation 1 then finds generation 2 and does nothing, and the view
// is restored once.
void LibraryPanel::reload_preserving_view(const std::optional<QString>& focus_track_path) {
    // A restore still waiting holds the user's view; the tree on screen does not yet.
    PendingRestore next = pending_ ? *pending_ : PendingRestore{capture_view_state(), {}};
    // The latest focus wins; a call without one keeps the focus of the call still waiting.
    if (focus_track_path) {
        next.focus = focus_track_path;
    }
    // On failure pending_ and the generation are untouched, so an earlier restore still takes
    // place.
    if (!load_or_report()) {
        return;
    }
    pending_ = std::move(next);
    const quint64 generation = ++restore_generation_;
    // Having the panel as its context means the callback is dropped if the panel is destroyed
    // first.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != restore_generation_ || !pending_) {
            return;
        }
        const PendingRestore restore = std::move(*pending_);
        // Emptied before the restore begins, so that a reload started from within it captures the
        // live view instead of reusing this one.
        pending_.reset();
        restore_view_state(restore.state, restore.focus);
    });
}

// Gives a text for comparing only, not a path to open. On Windows "C:/Music/A.mp3" and
// "c:\music\a.mp3" both become "c:\music\a.mp3"; elsewhere the path is compared as it is.
QString LibraryPanel::path_identity(const QString& path, PathFlavour flavour) {
    if (flavour == PathFlavour::Windows) {
        QString key = path;
        key.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return key.toCaseFolded();
    }
    return path;
}

// Gives the tracks of selected track and album rows, and says nothing when there are none.
QStringList LibraryPanel::selected_track_paths() const {
    return collect_track_paths(false);
}

// Takes artist rows as well, which the other commands ignore; genre rows give nothing here either.
QStringList LibraryPanel::playlist_track_paths() const {
    QStringList paths = collect_track_paths(true);
    if (paths.isEmpty()) {
        status_bar_.showMessage(QString::fromUtf8(NO_TRACKS_SELECTED), 5000);
    }
    return paths;
}

QStringList LibraryPanel::collect_track_paths(bool artists_too) const {
    QStringList paths;
    const QItemSelectionModel* selection = tree_->selectionModel();
    if (!model_ || !proxy_ || !selection) {
        return paths;
    }
    QSet<QString> seen;
    const auto add = [&](const QString& path) {
        const QString identity = path_identity(path);
        // The first occurrence decides both the place and the spelling, so a track selected
        // together with its album is listed once.
        if (!seen.contains(identity)) {
            seen.insert(identity);
            paths << path;
        }
    };
    // The ranges in the selection model's order, one column-0 index per selected row.
    for (const QItemSelectionRange& range : selection->selection()) {
        // A range that starts after column 0 could name a row a second time, and rows of another
        // model mean nothing to proxy_.
        if (range.left() > 0 || range.model() != proxy_) {
            continue;
        }
        for (int row = range.top(); row <= range.bottom(); ++row) {
            // Row numbers count within the range's parent, so the parent is needed to find the
            // right row.
            const QModelIndex source = proxy_->mapToSource(proxy_->index(row, 0, range.parent()));
            const TreeNode* node = model_->node_from_index(source);
            if (!node) {
                continue;
            }
            // An album's tracks are in album order in the model, those hidden by the filter
            // included.
            const auto add_album = [&](const TreeNode& album) {
                for (const auto& child : album.children) {
                    if (child->is_track()) {
                        add(child->data.path);
                    }
                }
            };
            if (node->is_track()) {
                add(node->data.path);
            } else if (node->is_album()) {
                add_album(*node);
            } else if (artists_too && node->data.type == NodeData::Type::Artist) {
                std::vector<const TreeNode*> albums;
                collect_albums(*node, albums);
                // Albums of an artist are put in name order whatever order the model has them in;
                // the stable sort leaves albums with equal names in the model's order.
                std::stable_sort(albums.begin(), albums.end(), [](const auto* a, const auto* b) {
                    return AlbumOrder::compare_names(a->label, b->label) < 0;
                });
                for (const TreeNode* album : albums) {
                    add_album(*album);
                }
            }
        }
    }
    return paths;
}

// An empty list tells the command to stop; the user has been told why by then.
QStringList LibraryPanel::command_track_paths() const {
    QStringList paths = selected_track_paths();
    if (paths.isEmpty()) {
        // Genre and artist rows give no tracks, so a command can find nothing to act on even
        // with rows selected: say why instead of doing nothing without a word.
        status_bar_.showMessage(QString::fromUtf8(NO_TRACKS_SELECTED), 5000);
    }
    return paths;
}
