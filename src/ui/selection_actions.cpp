/*
 * Turns gestures on the library tree and two registered actions into commands on stored paths.
 * Playing, renaming and playlist changes leave as signals for others to carry out, while opening
 * and revealing go through the desktop shell. Deletion asks first, then runs as a job with a
 * context of its own; its progress comes back through queued calls, and its closing step tidies
 * the bars and asks for a reconcile. Menu entries copy paths out of the tree nodes instead of
 * keeping the nodes, because the tree can be rebuilt before an entry is chosen.
 */
#include "ui/selection_actions.h"

#include "app/diagnostics.h"
#include "context/app_context.h"
#include "fileops/track_recycler.h"
#include "library/library_filter.h"
#include "library/library_tree_model.h"
#include "library/tree_node.h"
#include "ui/action_registry.h"
#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/library_panel.h"
#include "ui/library_root_controller.h"
#include "ui/prompts.h"
#include "ui/qt_desktop_shell.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMetaObject>
#include <QStatusBar>
#include <QTreeView>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The folder part of a stored path, itself a stored path.
QString folder_of(const QString& stored_path) {
    // QFileInfo gives forward slashes, so they are turned into the platform's own separators.
    // A/B/t.mp3 gives A/B, and a bare t.mp3 gives a single dot.
    return QDir::toNativeSeparators(QFileInfo(stored_path).path());
}

} // namespace

// The window is the QObject parent and so deletes this object; the other collaborators are kept as
// plain references and have to outlive it.
SelectionActions::SelectionActions(QWidget& window, AppContext& ctx, Prompts& prompts,
                                   QStatusBar& status_bar, JobOwner& jobs, JobStatusBar& job_bar,
                                   LibraryPanel& library, LibraryRootController& root,
                                   ActionRegistry& actions)
    : QObject(&window), window_(window), ctx_(ctx), prompts_(prompts), status_bar_(status_bar),
      jobs_(jobs), job_bar_(job_bar), library_(library), root_(root), actions_(actions),
      shell_(std::make_shared<QtDesktopShell>()) {
    connect(actions.add(QStringLiteral("edit.delete"),
                        QStringLiteral("Delete Selected (to Recycle)"), Qt::Key_Delete),
            &QAction::triggered, this, &SelectionActions::delete_selected);
    // No shortcut is given here. The transport bar binds its Play button to this same id, so the
    // button and the action both end in play_selected.
    connect(actions.add(QStringLiteral("player.play"), QStringLiteral("Play")), &QAction::triggered,
            this, &SelectionActions::play_selected);
    QTreeView* tree = library_.tree();
    connect(tree, &QTreeView::doubleClicked, this, &SelectionActions::on_double_click);
    // Qt emits this signal only while the tree's context menu policy is CustomContextMenu, which
    // is not set here. The position it carries is in viewport coordinates, as context_menu_at
    // expects.
    connect(tree, &QWidget::customContextMenuRequested, this, &SelectionActions::open_context_menu);
}

SelectionActions::~SelectionActions() = default;

// The shell must not be null: open_in_shell and reveal use it without a test.
void SelectionActions::set_desktop_shell(std::shared_ptr<DesktopShell> shell) {
    shell_ = std::move(shell);
}

// The index's own model tells whether it comes from the tree model or from the filter in front of
// it; only a filter index is mapped back first. An index of some other model gives nullptr. The
// node belongs to the model, so the pointer is for immediate use and must not be kept across a
// rebuild.
const TreeNode* SelectionActions::node_at(const QModelIndex& index) const {
    const LibraryTreeModel* model = library_.model();
    const LibraryFilter* proxy = library_.proxy();
    if (!index.isValid() || !model) {
        return nullptr;
    }
    if (index.model() == model) {
        return model->node_from_index(index);
    }
    if (proxy && index.model() == proxy) {
        return model->node_from_index(proxy->mapToSource(index));
    }
    return nullptr;
}

// Changes the selection as a side effect, before the menu is built. The caller owns the menu even
// though the tree is its QObject parent; deleting it first simply takes it off the parent's list.
std::unique_ptr<QMenu> SelectionActions::context_menu_at(const QPoint& pos) {
    const QModelIndex index = library_.tree()->indexAt(pos);
    const TreeNode* node = node_at(index);
    if (!node) {
        return nullptr;
    }
    QItemSelectionModel* selection = library_.tree()->selectionModel();
    if (!selection->isSelected(index)) {
        // Added to what is selected and made current. Selecting with the Current flag would
        // replace the view's unfinished shift/drag range, dropping rows the user selected.
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current index without touching the selection made just above.
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }

    auto menu = std::make_unique<QMenu>(library_.tree());
    const auto add = [&menu, this](const QString& text, auto action) {
        connect(menu->addAction(text), &QAction::triggered, this, std::move(action));
    };
    const auto edit_tags = [this] {
        actions_.action(QStringLiteral("edit.batch_edit"))->trigger();
    };
    // Works on the paths the library panel collects for a command, not on the clicked node alone,
    // so other selected tracks go with it.
    const auto recycle = [this] { delete_selected(); };

    switch (node->data.type) {
    case NodeData::Type::Track: {
        const QString path = node->data.path;
        const QString title = node->label;
        // The album as it is now: the tree may be rebuilt while the menu is open.
        add(QStringLiteral("Play"),
            [this, path, album = album_of(*node)] { play_track(path, album); });
        add(reveal_text(), [this, path] { reveal(path); });
        add(QStringLiteral("Open File Location"), [this, path] { open_folder(folder_of(path)); });
        add(QStringLiteral("Edit Tags..."), edit_tags);
        add(QStringLiteral("Rename..."),
            [this, path, title] { emit rename_requested(path, title); });
        add(QStringLiteral("Add to Current Playlist (this track)"),
            [this, path] { emit add_to_playlist_requested({path}); });
        add(QStringLiteral("Add to Current Playlist (selection)"),
            [this] { emit add_selection_to_playlist_requested(); });
        add(QStringLiteral("Delete (to Recycle)"), recycle);
        break;
    }
    case NodeData::Type::Album: {
        QStringList tracks;
        for (const auto& child : node->children) {
            if (child->is_track()) {
                tracks << child->data.path;
            }
        }
        add(QStringLiteral("Edit Tags..."), edit_tags);
        add(QStringLiteral("Delete (to Recycle)"), recycle);
        // The album's tracks as they are now, in album order.
        add(QStringLiteral("Add Album to Current Playlist"),
            [this, tracks] { emit add_to_playlist_requested(tracks); });
        break;
    }
    case NodeData::Type::Genre:
    case NodeData::Type::Artist:
        add(QStringLiteral("Edit Tags..."), edit_tags);
        break;
    // The unfinished menu is destroyed by its unique_ptr, and open_context_menu then shows
    // nothing.
    case NodeData::Type::None:
        return nullptr;
    }
    return menu;
}

void SelectionActions::open_context_menu(const QPoint& pos) {
    const std::unique_ptr<QMenu> menu = context_menu_at(pos);
    if (menu) {
        // exec returns only when the menu has closed, so the menu outlives the choice made in it.
        menu->exec(library_.tree()->viewport()->mapToGlobal(pos));
    }
}

// The checks run in order: nothing to delete, library root unavailable, another job changing
// files. The question comes only after them, and No is its default button, so a stray Enter
// deletes nothing.
void SelectionActions::delete_selected() {
    const QStringList paths = library_.command_track_paths();
    if (paths.isEmpty()) {
        return;
    }
    if (root_.refuse_while_unavailable(QStringLiteral("Delete"))) {
        return;
    }
    if (jobs_.changing_files()) {
        prompts_.warning(&window_, QStringLiteral("Delete"), JobOwner::wait_text());
        return;
    }
    const TrackRecycler recycler(ctx_);
    const auto answer = prompts_.question(
        &window_, QStringLiteral("Delete"),
        QStringLiteral("Move %1 item(s) to %2?").arg(paths.size()).arg(recycler.bin_name()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    job_bar_.show_busy();
    status_bar_.showMessage(QStringLiteral("Deleting\u2026"));
    // The worker context is shared by the work and by the closing step it returns, because that
    // step may still write to the log through it. Paths are captured by value, so later selection
    // changes do not alter what is deleted.
    const int job = jobs_.start(
        JobKind::Delete,
        [this, paths, worker = std::shared_ptr<AppContext>(ctx_.for_worker())](
            const StopToken& stop) -> JobOwner::Finish {
            std::optional<Cancelled> cancelled;
            // Whatever is thrown is reported and stops here, so the closing step is still returned
            // and the bars are still reset. In that case cancelled stays empty, just as after a
            // full run.
            try {
                worker->open_worker_store();
                cancelled = TrackRecycler(*worker).recycle(
                    paths, nullptr,
                    [this](int done, int total) {
                        // This callback runs on the worker. The job owner is told directly, but
                        // widgets may be touched only on their own thread, hence the queued call
                        // below.
                        jobs_.worker_step(JobKind::Delete, done, total);
                        // The owner joins the worker before the window's areas go.
                        QMetaObject::invokeMethod(
                            this, [this, done, total] { on_delete_progress(done, total); },
                            Qt::QueuedConnection);
                    },
                    stop);
            } catch (...) {
                report_to_stderr(QStringLiteral("Delete"), std::current_exception());
            }
            worker->db.reset(); // closed on the thread that opened it
            return [this, cancelled, worker](bool quitting) {
                // On quit no widget is touched and no reconcile is requested; a cancelled run only
                // leaves its account in the log.
                if (quitting) {
                    if (cancelled) {
                        worker->log_error(QStringLiteral("DELETE"),
                                          QStringLiteral("Stopped on quit.\n") +
                                              cancelled_text(*cancelled));
                    }
                    return;
                }
                job_bar_.reset_progress();
                status_bar_.clearMessage();
                // A cancelled run gets its message here, so the reconcile below is requested with
                // false, meaning no popup; a run that finished or failed requests it with true.
                if (cancelled) {
                    prompts_.information(&window_, QStringLiteral("Delete"),
                                         cancelled_text(*cancelled));
                }
                // The store follows the disk whatever happened above.
                emit reconcile_requested(!cancelled);
            };
        });
    // With job number 0 the closing step is not relied on to clean up, so the busy display set
    // before the start is undone here.
    if (job == 0) {
        job_bar_.reset_progress();
        status_bar_.clearMessage();
    }
}

// Progress calls are queued, so one can arrive after the closing step has reset the bars; drawing
// it would bring back a stale display. Otherwise 3 done of 10 reads as 7 left.
void SelectionActions::on_delete_progress(int done, int total) {
    if (!jobs_.running_any_of({JobKind::Delete})) {
        return; // a late report of a job that has ended
    }
    job_bar_.show_progress(done, total);
    status_bar_.showMessage(
        QStringLiteral("Deleting\u2026 %1 left").arg(std::max(0, total - done)));
}

void SelectionActions::play_selected() {
    const QStringList paths = library_.command_track_paths();
    if (paths.isEmpty()) {
        return;
    }
    // A single path is played within its album only if a selected row is that track. If the path
    // came from elsewhere, such as a selected album holding one track, the lookup gives nullptr
    // and the path is played by itself.
    const TreeNode* track = paths.size() == 1 ? selected_track(paths.first()) : nullptr;
    if (track) {
        play_track(track->data.path, album_of(*track));
    } else {
        emit play_requested(paths, 0, -1);
    }
}

// The selection becomes the play list only if it has at least two tracks and contains this one;
// otherwise the album does. With A, B and C selected and B asked for, the list is A, B, C and the
// index 1. A path found in neither would give -1, which is raised to 0.
void SelectionActions::play_track(const QString& path, const QStringList& album) {
    // Only a look at the selection, not a command on it: nothing to say when it is empty.
    QStringList list = library_.selected_track_paths();
    if (list.size() < 2 || !list.contains(path)) {
        list = album;
    }
    emit play_requested(list, std::max(0, int(list.indexOf(path))), -1);
}

QStringList SelectionActions::album_of(const TreeNode& track) {
    const TreeNode* album = track.parent;
    if (!album || album->data.type != NodeData::Type::Album) {
        return {track.data.path};
    }
    QStringList paths;
    for (const auto& child : album->children) {
        if (child->is_track()) {
            paths << child->data.path;
        }
    }
    return paths;
}

// selectedRows reports a row only when all its columns are selected, which is what selecting with
// the Rows flag ensures.
const TreeNode* SelectionActions::selected_track(const QString& stored_path) const {
    for (const QModelIndex& index : library_.tree()->selectionModel()->selectedRows()) {
        const TreeNode* node = node_at(index);
        if (node && node->is_track() && node->data.path == stored_path) {
            return node;
        }
    }
    return nullptr;
}

// Exceptions are caught here because the callers run as Qt slots, and Qt does not support throwing
// through signal delivery. The text in what only labels the report.
void SelectionActions::open_in_shell(const QString& stored_path, const char* what) {
    try {
        shell_->open(ctx_.to_abs(stored_path));
    } catch (...) {
        report_to_stderr(QString::fromUtf8(what), std::current_exception());
    }
}

QString SelectionActions::reveal_text() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Reveal in Explorer");
#else
    return QStringLiteral("Show in File Manager");
#endif
}

void SelectionActions::reveal(const QString& stored_path) {
#if defined(Q_OS_WIN)
    open_in_shell(stored_path, "Reveal in Explorer");
#else
    try {
        shell_->show_in_file_manager(ctx_.to_abs(stored_path));
    } catch (...) {
        report_to_stderr(reveal_text(), std::current_exception());
    }
#endif
}

void SelectionActions::open_folder(const QString& stored_folder) {
    open_in_shell(stored_folder, "Open File Location");
}

void SelectionActions::on_double_click(const QModelIndex& index) {
    const TreeNode* node = node_at(index);
    if (node && node->is_track()) {
        emit rename_requested(node->data.path, node->label);
    }
}
