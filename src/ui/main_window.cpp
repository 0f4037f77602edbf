/*
 * Assembles the main window and carries signals between its areas, which mostly do not know each
 * other. The constructor opens the store and settings into one shared context, builds the areas on
 * it, lays them out, fills the menus and then connects everything; each step uses what the one
 * before made. Afterwards control flows through the connections: a change to the library leads to
 * a reconcile, a refresh of the tree and playlists, and a new look at the undo entries. Closing
 * goes through closeEvent, which holds the window open until no job is running.
 */
#include "ui/main_window.h"

#include "audio/player.h"
#include "audio/steady_clock.h"
#include "fileops/file_ops.h"
#include "fileops/undo_runner.h"
#include "sound/audio_sink_output.h"
#include "sound/player_decoder.h"
#include "store/portable_paths.h"
#include "store/store_backup.h"
#include "store/store_messages.h"
#include "ui/action_registry.h"
#include "ui/consolidate_run.h"
#include "ui/cover_view.h"
#include "ui/edit_actions.h"
#include "ui/help_menu.h"
#include "ui/import_run.h"
#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/library_panel.h"
#include "ui/library_root_controller.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"
#include "ui/qt_prompts.h"
#include "ui/reconcile_runs.h"
#include "ui/selection_actions.h"
#include "ui/theme.h"
#include "ui/transport_bar.h"
#include "ui/transport_controller.h"
#include "ui/transport_keys.h"
#include "ui/undo_actions.h"
#ifdef BRAMBLE_HAVE_MPRIS
#include "desktop/mpris_service.h"
#include "ui/transport_mpris_controls.h"
#endif

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <utility>

// The order of the steps is fixed: the areas hold references into the context, the menus look up
// actions the areas registered, and the connections need the areas. A null prompts gives the real
// dialogs, so a caller can pass its own to answer the questions itself.
MainWindow::MainWindow(const QString& app_dir, std::shared_ptr<Prompts> prompts,
                       LibraryDBOptions db_options, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts ? std::move(prompts) : std::make_shared<QtPrompts>()) {
    setWindowTitle(QString::fromLatin1(WINDOW_TITLE));
    resize(INITIAL_SIZE);
    open_context(app_dir, std::move(db_options));
    build_areas();
    place_panels();
    build_menus();
    connect_areas();
    layout_->restore();
    // A store failure is not caught here and ends the construction. It therefore comes before
    // start_up, while no run has been started for a half-built window.
    library_->load_from_db();
    // The tree has rows only after the load above, so whatever is restored on them has to wait
    // until now, apart from the rest of the layout.
    layout_->restore_tree();
    reconcile_->start_up();
    if (!ctx_->notices.isEmpty()) {
        // Said once, over the window rather than before it.
        const QString text = ctx_->notices.join(QStringLiteral("\n\n"));
        // The lambda below holds its own copy of the joined text, so the list can be emptied
        // before the box is shown.
        ctx_->notices.clear();
        QTimer::singleShot(0, this, [this, text] {
            prompts_->warning(this, QString::fromLatin1(WINDOW_TITLE), text);
        });
    }
}

// The context goes after this body and the child widgets later still, in the base class. A worker
// running past this point would use a context that is already gone.
MainWindow::~MainWindow() {
    // Every worker ends before the areas it reports to go.
    jobs_->stop_and_join();
}

// Fills the context in the order its parts depend on each other: the store first, then the
// settings, then the stored paths, before any panel reads them.
void MainWindow::open_context(const QString& app_dir, LibraryDBOptions db_options) {
    // A handler the caller supplied is kept; the status bar message is only the default.
    if (!db_options.on_busy) {
        db_options.on_busy = [this](const BusyWait& wait) {
            // Workers share these options; only the UI thread may touch the status bar.
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                show_store_busy(wait);
            }
        };
    }
    ctx_ = std::make_unique<AppContext>(app_dir, std::move(db_options));
    ctx_->open_store();
    // Runs before the path migration below, so a backup made here holds the rows as they were
    // before their paths were rewritten.
    StoreBackup(ctx_->app_dir, ctx_->error_log).make_if_none_today(*ctx_->db);
    ctx_->settings = std::make_unique<Settings>(ctx_->app_dir, &ctx_->error_log);
    PortablePaths(*ctx_->db, ctx_->paths, ctx_->error_log).migrate_db_paths_to_relative_once();
}

// Builds the areas in order of need: registry and job owner first, then the root, since the file
// service depends on it, then player, theme and panels, and last the commands that take several of
// these by reference. Moving one up would hand its constructor a null pointer dereferenced.
void MainWindow::build_areas() {
    AppContext& ctx = *ctx_;
    Prompts& prompts = *prompts_;
    QStatusBar& status = *statusBar();
    actions_ = new ActionRegistry(this);
    jobs_ = new JobOwner(this);
    root_ = new LibraryRootController(*this, ctx, prompts, status, *actions_);
    // Needs the settings that open_context loaded, and decides root_available() for the test
    // below.
    root_->resolve_root_from_settings();
    // A root that is away gets no service: it would make the root's folders in its place.
    if (ctx.root_available()) {
        ctx.fileops = std::make_shared<FileOps>(ctx.root_dir, ctx.error_log_path);
        // An undo a killed process left half done is finished first, like a move.
        UndoRunner(ctx).recover();
    }
    player_ = new Player(make_player_decoder(), std::make_unique<AudioSinkOutput>(),
                         std::make_unique<SteadyClock>(), this);
    theme_ = new Theme(*this, ctx, prompts);
    // Must run before color_dict() is read for the library panel below, whose first rebuild uses
    // those colours.
    theme_->init_theme();

    // Has no parent yet; adding it to the splitter in place_panels gives it one, and with it an
    // owner.
    library_ = new LibraryPanel(ctx, status, *actions_);
    library_->set_colors(theme_->color_dict());
    playlists_ = new PlaylistPanel(ctx, prompts, status, *actions_);
    transport_ = new TransportBar(*player_, ctx, prompts, status, *actions_);
    job_bar_ = new JobStatusBar(*jobs_, *actions_);

    reconcile_ =
        new ReconcileRuns(*this, ctx, prompts, status, *jobs_, *job_bar_, *root_, *actions_);
    import_ = new ImportRun(*this, ctx, prompts, status, *jobs_, *job_bar_, *root_, *actions_);
    edit_ = new EditActions(*this, ctx, prompts, status, *jobs_, *job_bar_, *root_, *library_,
                            *actions_);
    selection_ = new SelectionActions(*this, ctx, prompts, status, *jobs_, *job_bar_, *library_,
                                      *root_, *actions_);
    consolidate_ =
        new ConsolidateRun(*this, ctx, prompts, status, *jobs_, *job_bar_, *root_, *actions_);
    undo_ = new UndoActions(*this, ctx, prompts, status, *jobs_, *job_bar_, *actions_);
    help_ = new HelpMenu(*this, prompts, ctx.error_log, *actions_);
    // Exit closes the window instead of ending the application directly, so it passes closeEvent
    // with its question about running jobs and the saving of the layout.
    connect(actions_->add(QStringLiteral("file.exit"), QStringLiteral("Exit")), &QAction::triggered,
            this, &QWidget::close);
}

void MainWindow::place_panels() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);

    auto* top = new QHBoxLayout();
    // The stretch of 1 gives the toolbar the spare width; the colour chips keep their own size at
    // the right.
    top->addWidget(library_->toolbar(), 1);
    top->addSpacing(12);
    top->addWidget(theme_->chips(central));
    outer->addLayout(top);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    auto* right = new QWidget(splitter);
    auto* column = new QVBoxLayout(right);
    // Without this the nested layout would add its own margins and the right side would sit inset
    // from the tree beside it.
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(playlists_, 1);
    column->addWidget(transport_);
    splitter->addWidget(library_);
    splitter->addWidget(right);
    // Qt weighs these factors by the widgets' starting sizes, so 3 and 1 favour the tree when the
    // window grows but do not promise an exact three to one split.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    outer->addWidget(splitter, 1);
    outer->addWidget(job_bar_);
    setCentralWidget(central);

    // Made once the splitter holds both sides, as the layout works on the finished arrangement.
    layout_ =
        new WindowLayout(*this, *ctx_->settings, *splitter, *library_, *playlists_, *actions_);
    // Shortcuts of actions outside the menus (the media keys, Escape) work in the window.
    addActions(actions_->all());
}

void MainWindow::build_menus() {
    // Returns the menu so that the caller can connect to it, as Edit does below. The ids must
    // already be registered, which is why the menus come after the areas.
    const auto menu = [this](const char* title, const QStringList& ids) {
        QMenu* added = menuBar()->addMenu(QString::fromLatin1(title));
        actions_->fill_menu(*added, ids);
        return added;
    };
    menu("&File", {"file.set_root", "file.import", "file.import_playlist", "file.reconcile",
                   "file.consolidate", "", "file.exit"});
    QMenu* edit = menu("&Edit", {"edit.undo", "edit.redo", "", "edit.batch_edit", "edit.delete",
                                 "edit.select_all"});
    // Brings Undo and Redo up to date just before they are seen, which also covers changes that
    // none of the refresh connections in connect_areas report.
    connect(edit, &QMenu::aboutToShow, undo_, &UndoActions::refresh);
    menu("&View", {"view.expand_all", "view.collapse_all", "", "view.reset_layout"});
    // Its entries are attached by the transport controller and not looked up by id, so it does not
    // use the helper above.
    QMenu* player = menuBar()->addMenu(QStringLiteral("&Player"));
    transport_->controller().attach_play_order_menus(player);
    transport_->controller().attach_replay_gain_menu(player);
    menu("&Help", {"help.user_guide", "help.about", "help.error_log"});
    // Has to follow the last addMenu, since it walks the menus present on the bar now; an entry
    // without a menu is passed over.
    for (QAction* entry : menuBar()->actions()) {
        if (QMenu* added = entry->menu()) {
            Theme::dim_disabled_entries(*added);
        }
    }
}

// Qt calls the slots of one signal in the order they were connected, so where a signal is
// connected more than once below, the order of those lines is the order of the work.
void MainWindow::connect_areas() {
    TransportController& transport = transport_->controller();
    // Every way of starting playback (button, tree, playlist table) passes this one check.
    transport.refuse_play = [this] {
        // True means refused: the warning box has then been shown and playback does not start.
        return root_->refuse_while_unavailable(QStringLiteral("Play"));
    };
    connect(selection_, &SelectionActions::play_requested, &transport,
            &TransportController::play_list);
    connect(playlists_, &PlaylistPanel::play_requested, &transport,
            &TransportController::play_list);
    connect(&transport, &TransportController::entry_changed, playlists_,
            &PlaylistPanel::mark_playing);
    // A start from the table, or with the focus in it, plays the playlist's selection; with the
    // focus anywhere else, such as the tree, the library's selection plays.
    connect(transport_, &TransportBar::start_requested, this, [this](bool from_table) {
        if (from_table || playlists_->table()->hasFocus()) {
            playlists_->play_selected();
        } else {
            selection_->play_selected();
        }
    });
    // Space reaches the player from the tree and the table.
    new TransportKeys(*transport_, *library_->tree(), *playlists_->table(), this);
#ifdef BRAMBLE_HAVE_MPRIS
    // The desktop's media keys, panel and lock screen reach the same calls over D-Bus.
    auto* media = new TransportMprisControls(*actions_, transport, *player_, *this,
                                             transport_->volume_slider());
    // Gives 0 while the context has no store, so a question from the desktop at such a moment does
    // not reach a null pointer.
    media->track_number_of = [this](const QString& stored_path) {
        return ctx_->db ? ctx_->db->track_number_of(stored_path) : 0;
    };
    connect(transport_->cover_view(), &CoverView::cover_changed, media,
            [media](const QString& file) { media->set_cover_path(file); });
    new MprisService(*media, media);
#endif

    // A function rather than a list, so the selection is read when the playlist panel asks for it.
    // This variant also accepts artist rows, unlike the one for other commands.
    playlists_->set_selection_source([this] { return library_->playlist_track_paths(); });
    connect(selection_, &SelectionActions::add_to_playlist_requested, playlists_,
            &PlaylistPanel::add_tracks);
    connect(selection_, &SelectionActions::add_selection_to_playlist_requested, playlists_,
            &PlaylistPanel::add_library_selection);
    connect(selection_, &SelectionActions::rename_requested, edit_, &EditActions::rename_track);
    // A scroll area receives drag and drop events on its viewport, so the tree itself would not be
    // the right widget.
    import_->accept_drops_on(*library_->tree()->viewport());

    // Every run asked for starts here; only the one right after a rename shown in place
    // starts with the tree in step with the store.
    const auto reconcile = [this](bool show_popup) {
        // The exchange reads the flag and clears it in one step. After a rename shown in place it
        // is true, so that run gets true and the next one false, unless another rename sets it
        // again.
        reconcile_->start(show_popup, QString(), std::exchange(rename_shown_in_place_, false));
    };
    connect(root_, &LibraryRootController::reconcile_requested, reconcile_, reconcile);
    // A finished import has no popup choice to pass on, so its summary is asked for here.
    connect(import_, &ImportRun::finished, reconcile_, [reconcile] { reconcile(true); });
    connect(selection_, &SelectionActions::reconcile_requested, reconcile_, reconcile);
    connect(edit_, &EditActions::reconcile_requested, reconcile_, reconcile);
    connect(consolidate_, &ConsolidateRun::reconcile_requested, reconcile_, reconcile);

    // Whatever changed the library, the playlist's contents follow the store with the tree.
    connect(library_, &LibraryPanel::reloaded, playlists_, &PlaylistPanel::refresh_view);
    library_->set_empty_hint(empty_library_hint());

    const auto reload = [this] { library_->reload_preserving_view(); };
    connect(reconcile_, &ReconcileRuns::store_reopened, library_,
            [this](const QStringList& changed_rows, bool only_rows) {
                // The rows are updated in place only when the run says rows are all that changed
                // and the panel manages it. With only_rows false, refresh_rows is not even tried;
                // with it true but refresh_rows returning false, the tree is rebuilt.
                if (!only_rows || !library_->refresh_rows(changed_rows)) {
                    library_->reload_preserving_view();
                }
            });
    connect(consolidate_, &ConsolidateRun::reload_requested, library_, reload);
    connect(edit_, &EditActions::reload_requested, library_, [this](const QString& focus) {
        // An empty path means no track to focus, which the panel expects as nullopt and not as an
        // empty string.
        library_->reload_preserving_view(focus.isEmpty() ? std::nullopt
                                                         : std::optional<QString>(focus));
    });
    connect(edit_, &EditActions::track_renamed, library_,
            [this](const QString& old_path, const QString& new_path) {
                // Remembered for the next reconcile started through the shared lambda above. When
                // the row could not be shown in place, the flag is false and the rebuild below
                // focuses the new path.
                rename_shown_in_place_ = library_->refresh_row(old_path, new_path);
                if (!rename_shown_in_place_) {
                    library_->reload_preserving_view(new_path);
                }
            });
    // An undo first rebuilds the tree, then starts the reconcile, then reloads the playlists, by
    // the order of these three connections.
    connect(undo_, &UndoActions::changed, library_, reload);
    // As after the operation itself, a silent reconcile reads the changed files again; it
    // ends saying what was undone.
    connect(undo_, &UndoActions::changed, reconcile_,
            [this](const QString& done) { reconcile_->start(false, done); });
    // The playlist the user has open stays open, and the place in it.
    connect(undo_, &UndoActions::changed, playlists_, &PlaylistPanel::reload_playlists);
    // After every change the window makes, the menu names it at once.
    const auto refresh_undo = [this] { undo_->refresh(); };
    connect(edit_, &EditActions::reconcile_requested, undo_, refresh_undo);
    connect(reconcile_, &ReconcileRuns::store_reopened, undo_, refresh_undo);
    connect(selection_, &SelectionActions::reconcile_requested, undo_, refresh_undo);
    connect(import_, &ImportRun::finished, undo_, refresh_undo);
    connect(consolidate_, &ConsolidateRun::reload_requested, undo_, refresh_undo);
    // set_colors only stores the colours for the next rebuild, so the reload has to follow for
    // them to show.
    connect(theme_, &Theme::level_colors_changed, library_, [this] {
        library_->set_colors(theme_->color_dict());
        library_->reload_preserving_view();
    });
    // Once the jobs stopped for quitting have ended, the window closes.
    connect(jobs_, &JobOwner::idle_after_quit, this, &QWidget::close, Qt::QueuedConnection);
}

// True when the window may close now. False covers two cases: the user chose to stay, or a job on
// the UI thread still has to unwind, after which idle_after_quit closes the window.
bool MainWindow::settle_jobs_before_close() {
    if (jobs_->running() == 0) {
        return true;
    }
    // Once quitting has begun, another attempt to close does not ask again.
    if (!jobs_->quitting()) {
        // value() cannot fail here, because the early return above has ruled out zero running
        // jobs.
        const auto answer = prompts_->question(
            this, QStringLiteral("Quit"), JobOwner::quit_question(jobs_->oldest_kind().value()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return false;
        }
        // Workers stop at their next file and are waited for here.
        jobs_->stop_and_join();
    }
    // A job on the UI thread stops when control returns to it; the window closes then.
    return jobs_->running() == 0;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!settle_jobs_before_close()) {
        event->ignore();
        return;
    }
    // Reached only when the close goes ahead; a refused one leaves the saved layout as it was.
    layout_->save();
    QMainWindow::closeEvent(event);
}

// Takes the names from the actions themselves, so the hint stays in step with the menu. The
// file.set_root entry, for example, reads "File → Set Library Root...". Both ids must be
// registered, as the action is dereferenced.
QString MainWindow::empty_library_hint() const {
    const auto entry = [this](const char* id) {
        // As the File menu shows it.
        return QStringLiteral("File \u2192 ") +
               actions_->action(QString::fromLatin1(id))->text().remove(QLatin1Char('&'));
    };
    return QStringLiteral("The library is empty.\n\nChoose %1 to copy music into it, or drop a "
                          "folder here.\nChoose %2 to use a folder that already holds your music.")
        .arg(entry("file.import"), entry("file.set_root"));
}

// The waiting message has a timeout of 0 and stays until something replaces or clears it, since
// the length of the wait is unknown; the one for giving up goes after 8000 ms.
void MainWindow::show_store_busy(const BusyWait& wait) {
    // The UI thread itself is waiting, so the message is painted at once.
    statusBar()->showMessage(wait.giving_up ? store_gave_up_text(wait.db_path)
                                            : store_busy_text(wait.db_path),
                             wait.giving_up ? 8000 : 0);
    statusBar()->repaint();
}
