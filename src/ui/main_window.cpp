#include "ui/main_window.h"

#include "audio/audio_sink_output.h"
#include "audio/player.h"
#include "audio/player_decoder.h"
#include "audio/steady_clock.h"
#include "covers/cover_thumbnail_cache.h"
#include "fileops/file_ops.h"
#include "playlists/playlist_mirrors.h"
#include "store/portable_paths.h"
#include "store/store_backup.h"
#include "store/store_messages.h"
#include "ui/consolidate_run.h"
#include "ui/cover_view.h"
#include "ui/edit_actions.h"
#include "ui/help_menu.h"
#include "ui/import_run.h"
#include "ui/job_cancel.h"
#include "ui/library_browser.h"
#include "ui/library_root_controller.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"
#include "ui/qt_prompts.h"
#include "ui/reconcile_runs.h"
#include "ui/selection_actions.h"
#include "ui/theme.h"
#include "ui/transport_controller.h"
#include "ui/transport_keys.h"
#include "ui/window_layout.h"
#ifdef BRAMBLE_HAVE_MPRIS
#include "desktop/mpris_service.h"
#include "ui/transport_mpris_controls.h"
#endif

#include <QAbstractItemView>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

MainWindow::MainWindow(const QString& app_dir, std::shared_ptr<Prompts> prompts,
                       LibraryDBOptions db_options, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts ? std::move(prompts) : std::make_shared<QtPrompts>()) {
    setWindowTitle(QString::fromLatin1(WINDOW_TITLE));
    resize(INITIAL_SIZE);

    if (!db_options.on_busy) {
        db_options.on_busy = [this](const BusyWait& wait) {
            // Workers share these options; only the UI thread may touch the status bar.
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                _show_store_busy(wait);
            }
        };
    }
    ctx_ = std::make_unique<AppContext>(app_dir, std::move(db_options));
    ctx_->open_store();
    StoreBackup(ctx_->app_dir, ctx_->error_log).make_if_none_today(*ctx_->db);
    ctx_->settings = std::make_unique<Settings>(ctx_->app_dir, &ctx_->error_log);
    _startup_migrate_paths();
    _startup_resolve_root();
    _startup_create_fileops();
    _startup_create_player();
    _startup_apply_theme();
    _build_ui();
    _build_menu();
    _wire_library_browser();
    _wire_selection_actions();
    _wire_player();
    _wire_playlists();
    _wire_theme();
    _wire_reconcile();
    _wire_import();
    _wire_editing();
    _wire_help();
    _wire_consolidate();
    _startup_restore_layout();
    _startup_load_tree();
    _connect_worker_signals();
    _startup_reconcile_or_skip();
}

MainWindow::~MainWindow() = default;

void MainWindow::_startup_migrate_paths() {
    PortablePaths(*ctx_->db, ctx_->paths, ctx_->error_log)._migrate_db_paths_to_relative_once();
}

void MainWindow::_startup_resolve_root() {
    root_controller = new LibraryRootController(*this);
    root_controller->_resolve_root_from_settings();
}

void MainWindow::_startup_create_fileops() {
    // A root that is away gets no service: it would make the root's folders in its place.
    if (!ctx_->root_available()) {
        return;
    }
    ctx_->fileops = std::make_shared<FileOps>(ctx_->root_dir, ctx_->_error_log_path);
}

void MainWindow::_startup_create_player() {
    player = new Player(make_player_decoder(), std::make_unique<AudioSinkOutput>(),
                        std::make_unique<SteadyClock>(), this);
}

void MainWindow::_startup_apply_theme() {
    theme = new Theme(*this);
    theme->_init_theme();
}

void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);

    auto* top = new QHBoxLayout();
    cmb_group = new QComboBox(central);
    cmb_group->addItems(
        {QStringLiteral("Genre"), QStringLiteral("Artist"), QStringLiteral("Album")});
    cmb_group->setCurrentText(QStringLiteral("Genre"));
    ed_search = new QLineEdit(central);
    ed_search->setPlaceholderText(QStringLiteral("Press Enter to search"));
    btn_bg = new QPushButton(QStringLiteral("BG"), central);
    btn_col_genre = new QPushButton(QStringLiteral("Genre"), central);
    btn_col_artist = new QPushButton(QStringLiteral("Artist"), central);
    btn_col_album = new QPushButton(QStringLiteral("Album"), central);
    top->addWidget(new QLabel(QStringLiteral("Grouping:"), central));
    top->addWidget(cmb_group);
    top->addSpacing(20);
    top->addWidget(new QLabel(QStringLiteral("Search:"), central));
    top->addWidget(ed_search, 1);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Colors:"), central));
    for (QPushButton* b : {btn_bg, btn_col_genre, btn_col_artist, btn_col_album}) {
        b->setFixedWidth(64);
        top->addWidget(b);
    }
    outer->addLayout(top);

    splitter = new QSplitter(Qt::Horizontal, central);
    tree = new QTreeView(splitter);
    tree->setAlternatingRowColors(true);
    tree->setSortingEnabled(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setDragEnabled(true);
    tree->setAcceptDrops(false);
    tree->setDragDropMode(QAbstractItemView::DragOnly);

    auto* right = new QWidget(splitter);
    auto* panel = new QVBoxLayout(right);
    panel->setContentsMargins(0, 0, 0, 0);
    list_playlists = new PlaylistListWidget(right);
    list_playlists->setSelectionMode(QAbstractItemView::SingleSelection);
    list_playlists->setAcceptDrops(true);
    list_playlists->setDragEnabled(false);
    list_playlists->setDragDropMode(QAbstractItemView::DropOnly);
    btn_new_playlist = new QPushButton(QStringLiteral("New Playlist"), right);
    btn_delete_playlist = new QPushButton(QStringLiteral("Delete Playlist"), right);
    tbl_playlist = new PlaylistTableWidget(0, 4, right);
    tbl_playlist->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Title"),
                                             QStringLiteral("Artist"), QStringLiteral("Album")});
    tbl_playlist->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tbl_playlist->setSelectionBehavior(QAbstractItemView::SelectRows);
    tbl_playlist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbl_playlist->setAlternatingRowColors(true);
    tbl_playlist->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tbl_playlist->horizontalHeader()->setStretchLastSection(true);
    // The "#" column already numbers the entries.
    tbl_playlist->verticalHeader()->setVisible(false);
    tbl_playlist->setContextMenuPolicy(Qt::CustomContextMenu);

    btn_play = new QPushButton(right);
    btn_play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    btn_pause = new QPushButton(right);
    btn_pause->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    btn_stop = new QPushButton(right);
    btn_stop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    slider = new QSlider(Qt::Horizontal, right);
    slider->setRange(0, 1000);
    btn_previous = new QPushButton(right);
    btn_previous->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    btn_previous->setToolTip(QStringLiteral("Previous"));
    btn_next = new QPushButton(right);
    btn_next->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    btn_next->setToolTip(QStringLiteral("Next"));
    lbl_now_playing = new QLabel(right);
    slider_volume = new QSlider(Qt::Horizontal, right);
    slider_volume->setToolTip(QStringLiteral("Volume"));
    slider_volume->setMaximumWidth(90);

    panel->addWidget(new QLabel(QStringLiteral("Playlists"), right));
    panel->addWidget(list_playlists, 1);
    auto* playlist_buttons = new QHBoxLayout();
    playlist_buttons->addWidget(btn_new_playlist);
    playlist_buttons->addWidget(btn_delete_playlist);
    panel->addLayout(playlist_buttons);
    panel->addWidget(new QLabel(QStringLiteral("Playlist Contents"), right));
    panel->addWidget(tbl_playlist, 2);
    panel->addWidget(new QLabel(QStringLiteral("Player"), right));
    cover_view = new CoverView(CoverThumbnailCache::folder_in(ctx_->app_dir), right);
    auto* now_playing_row = new QHBoxLayout();
    now_playing_row->addWidget(cover_view);
    now_playing_row->addWidget(lbl_now_playing, 1);
    panel->addLayout(now_playing_row);
    auto* transport_row = new QHBoxLayout();
    transport_row->addWidget(btn_previous);
    transport_row->addWidget(btn_play);
    transport_row->addWidget(btn_pause);
    transport_row->addWidget(btn_stop);
    transport_row->addWidget(btn_next);
    transport_row->addWidget(slider, 1);
    transport_row->addWidget(slider_volume);
    panel->addLayout(transport_row);

    splitter->addWidget(tree);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    outer->addWidget(splitter, 1);

    progress = new QProgressBar(central);
    progress->setRange(0, 1);
    progress->setValue(0);
    progress->hide();
    auto* progress_row = new QHBoxLayout();
    progress_row->addWidget(progress, 1);
    btn_cancel = new QPushButton(QStringLiteral("Cancel"), central);
    btn_cancel->hide();
    progress_row->addWidget(btn_cancel);
    outer->addLayout(progress_row);
    job_cancel = new JobCancel(*this, *btn_cancel);

    setCentralWidget(central);
}

void MainWindow::_build_menu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    act_set_root = file->addAction(QStringLiteral("Set Library Root..."));
    act_import = file->addAction(QStringLiteral("Import Folder..."));
    act_reconcile = file->addAction(QStringLiteral("Reconcile Library with Disk"));
    act_consolidate = file->addAction(QStringLiteral("Move Genre Folders into 'Library'…"));
    file->addSeparator();
    act_exit = file->addAction(QStringLiteral("Exit"));
    connect(act_exit, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    act_batch_edit = edit->addAction(QStringLiteral("Batch Edit Metadata..."));
    act_delete = edit->addAction(QStringLiteral("Delete Selected (to Recycle)"));
    act_delete->setShortcut(QKeySequence(Qt::Key_Delete));
    act_select_all = edit->addAction(QStringLiteral("Select All"));
    act_select_all->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    connect(act_select_all, &QAction::triggered, tree, &QTreeView::selectAll);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    act_expand_all = view->addAction(QStringLiteral("Expand All"));
    act_collapse_all = view->addAction(QStringLiteral("Collapse All"));
    connect(act_expand_all, &QAction::triggered, tree, &QTreeView::expandAll);
    connect(act_collapse_all, &QAction::triggered, tree, &QTreeView::collapseAll);
    view->addSeparator();
    act_reset_layout = view->addAction(QStringLiteral("Reset Layout"));

    menu_player = menuBar()->addMenu(QStringLiteral("&Player"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    act_user_guide = help->addAction(QStringLiteral("User Guide…"));
    act_user_guide->setShortcut(QKeySequence(Qt::Key_F1));
    act_about = help->addAction(QStringLiteral("About"));
    act_view_error_log = help->addAction(QStringLiteral("View Error Log…"));
}

// Cross-area operations, each delegating to the area that owns it.
void MainWindow::_reconcile_in_background(bool show_popup) {
    if (reconcile_runs) {
        reconcile_runs->_reconcile_in_background(show_popup);
    }
}

void MainWindow::_reload_preserving_view(const std::optional<QString>& focus_track_path) {
    browser->_reload_preserving_view(focus_track_path);
}

void MainWindow::_play_path(const QString& stored_path) {
    transport->_play_path(stored_path);
}

QStringList MainWindow::_collect_selected_file_paths() const {
    QStringList paths = browser->_collect_selected_file_paths();
    if (paths.isEmpty()) {
        // Genre and artist rows give no tracks, so a command can find nothing to act on even
        // with rows selected: say why instead of doing nothing without a word.
        statusBar()->showMessage(QString::fromUtf8(NO_TRACKS_SELECTED), 5000);
    }
    return paths;
}

// Area wiring: each area connects its widgets and menu entries here.
void MainWindow::_wire_library_browser() {
    browser = new LibraryBrowser(*this);
    connect(cmb_group, &QComboBox::currentTextChanged, browser, &LibraryBrowser::_reload_model);
    // Searching waits for Enter: typing alone filters nothing.
    connect(ed_search, &QLineEdit::returnPressed, browser,
            [this] { browser->_apply_filter(ed_search->text()); });
}

void MainWindow::_wire_selection_actions() {
    selection_actions = new SelectionActions(*this);
    connect(tree, &QTreeView::doubleClicked, selection_actions,
            &SelectionActions::_on_double_click);
    connect(tree, &QWidget::customContextMenuRequested, selection_actions,
            &SelectionActions::_open_context_menu);
    connect(act_delete, &QAction::triggered, selection_actions,
            &SelectionActions::_delete_selected);
    connect(btn_play, &QPushButton::clicked, selection_actions, &SelectionActions::_play_selected);
}

void MainWindow::_wire_player() {
    // The controller follows the slider and the player's signals itself. The Play button
    // belongs to the selection area, which knows what is selected (_play_selected).
    transport = new TransportController(*player, *slider, *statusBar(), *prompts_, *ctx_, this);
    transport->attach(btn_previous, btn_next, lbl_now_playing, slider_volume);
    transport->attach_replay_gain_menu(menu_player);
    // Every way of starting playback (button, tree, playlist table) passes this one check.
    transport->refuse_play = [this] {
        return root_controller->_refuse_while_unavailable(QStringLiteral("Play"));
    };
    connect(btn_pause, &QPushButton::clicked, player, &Player::pause);
    connect(btn_stop, &QPushButton::clicked, player, &Player::stop);
    connect(transport, &TransportController::entry_changed, cover_view,
            [this](qint64, int, const QString& stored_path) {
                cover_view->show_track(_to_abs(stored_path));
            });
#ifdef BRAMBLE_HAVE_MPRIS
    // The desktop's media keys, panel and lock screen reach the same calls over D-Bus.
    auto* media = new TransportMprisControls(*transport, *player, *this, slider_volume);
    media->start_selection = [this] { transport_keys->toggle(tbl_playlist->hasFocus()); };
    new MprisService(*media, media);
#endif
}

void MainWindow::_wire_playlists() {
    playlist_panel = new PlaylistPanel(*this);
    connect(btn_new_playlist, &QPushButton::clicked, playlist_panel, &PlaylistPanel::_new_playlist);
    connect(btn_delete_playlist, &QPushButton::clicked, playlist_panel,
            &PlaylistPanel::_delete_playlist);
    list_playlists->on_drop = [panel = playlist_panel](QDropEvent* e) { panel->_playlist_drop(e); };
    connect(tbl_playlist, &QWidget::customContextMenuRequested, playlist_panel,
            &PlaylistPanel::_open_playlist_menu);
    connect(tbl_playlist, &QAbstractItemView::doubleClicked, playlist_panel,
            &PlaylistPanel::_play_from_playlist_table);
    connect(tbl_playlist, &PlaylistTableWidget::remove_requested, playlist_panel,
            &PlaylistPanel::_remove_selected_from_playlist);
    // Filled before its current-item signal is connected, so no playlist shows at start-up.
    playlist_panel->_load_playlists();
    connect(list_playlists, &QListWidget::currentItemChanged, playlist_panel,
            &PlaylistPanel::_on_playlist_selected);
    connect(transport, &TransportController::entry_changed, playlist_panel,
            &PlaylistPanel::_mark_playing);
    // Space and the media keys reach the player from the tree and the table.
    transport_keys = new TransportKeys(*this);
}

void MainWindow::_wire_theme() {
    connect(btn_bg, &QPushButton::clicked, theme, &Theme::_pick_bg_color);
    connect(btn_col_genre, &QPushButton::clicked, theme,
            [this] { theme->_pick_level_color("genre_color"); });
    connect(btn_col_artist, &QPushButton::clicked, theme,
            [this] { theme->_pick_level_color("artist_color"); });
    connect(btn_col_album, &QPushButton::clicked, theme,
            [this] { theme->_pick_level_color("album_color"); });
    theme->_refresh_color_buttons();
}

void MainWindow::_wire_reconcile() {
    reconcile_runs = new ReconcileRuns(*this);
    connect(this, &MainWindow::reconcile_done, reconcile_runs, &ReconcileRuns::_on_reconcile_done);
    connect(this, &MainWindow::reconcile_progress, reconcile_runs,
            &ReconcileRuns::_on_reconcile_progress);
    connect(act_reconcile, &QAction::triggered, this, [this] { _reconcile_in_background(true); });
    connect(act_set_root, &QAction::triggered, root_controller,
            &LibraryRootController::_choose_root);
}

void MainWindow::_wire_import() {
    import_run = new ImportRun(*this);
    connect(act_import, &QAction::triggered, import_run, &ImportRun::_import_folder);
    import_run->accept_drops_on(*tree->viewport());
    connect(this, &MainWindow::import_progress, import_run, &ImportRun::_on_import_progress);
    connect(this, &MainWindow::import_done, import_run, &ImportRun::_on_import_done);
}

void MainWindow::_wire_editing() {
    edit_actions = new EditActions(*this);
    connect(act_batch_edit, &QAction::triggered, edit_actions, &EditActions::_batch_edit_selected);
}

void MainWindow::_wire_help() {
    help_menu = new HelpMenu(*this, *prompts_, ctx_->error_log);
    connect(act_user_guide, &QAction::triggered, help_menu, &HelpMenu::_show_help);
    connect(act_about, &QAction::triggered, help_menu, &HelpMenu::_show_about);
    connect(act_view_error_log, &QAction::triggered, help_menu, &HelpMenu::_view_error_log);
}

void MainWindow::_wire_consolidate() {
    consolidate_run = new ConsolidateRun(*this);
    connect(act_consolidate, &QAction::triggered, consolidate_run, &ConsolidateRun::_consolidate);
}

void MainWindow::_startup_restore_layout() {
    window_layout = new WindowLayout(*this);
    connect(act_reset_layout, &QAction::triggered, window_layout, &WindowLayout::reset);
    window_layout->restore();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (window_layout) {
        window_layout->save();
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::reset_splitter() {
    // As a first layout shares the width: each side in proportion to its size hint times its
    // stretch factor (3 for the tree, 1 for the right panel), within its minimum size.
    centralWidget()->layout()->activate();
    const int total = splitter->width() - splitter->handleWidth();
    const QWidget* right = splitter->widget(1);
    const qint64 left_share = qint64(tree->sizeHint().width()) * 3;
    const qint64 right_share = right->sizeHint().width();
    if (total <= 0 || left_share + right_share <= 0) {
        return;
    }
    const int wanted = int(total * left_share / (left_share + right_share));
    const int tree_width =
        std::max(tree->minimumSizeHint().width(),
                 std::min(wanted, total - std::max(0, right->minimumSizeHint().width())));
    splitter->setSizes({tree_width, total - tree_width});
}

void MainWindow::_startup_load_tree() {
    browser->_load_from_db();
}

void MainWindow::_connect_worker_signals() {
    relay_ = WorkerRelay::create();
    connect(relay_.get(), &WorkerRelay::reconcile_done, this, &MainWindow::reconcile_done,
            Qt::QueuedConnection);
    connect(relay_.get(), &WorkerRelay::import_done, this, &MainWindow::import_done,
            Qt::QueuedConnection);
    connect(relay_.get(), &WorkerRelay::import_progress, this, &MainWindow::import_progress,
            Qt::QueuedConnection);
    connect(relay_.get(), &WorkerRelay::reconcile_progress, this, &MainWindow::reconcile_progress,
            Qt::QueuedConnection);
}

void MainWindow::_startup_reconcile_or_skip() {
    // A scan of a folder that is away would find nothing and drop the library.
    if (!ctx_->root_available()) {
        root_controller->_announce_unavailable();
        return;
    }
    PortablePaths portable(*ctx_->db, ctx_->paths, ctx_->error_log);
    if (portable._should_skip_reconcile_on_start()) {
        // The stored paths are relative, so the cache is valid here as it is; the playlists'
        // files name absolute paths and follow the folder.
        portable._mark_current_exe_dir();
        PlaylistMirrors(*ctx_->db, ctx_->paths, ctx_->root_dir, ctx_->error_log).rewrite_all();
        statusBar()->showMessage(
            QStringLiteral("Portable move detected \u2014 using existing cache (no full scan)."),
            8000);
        return;
    }
    _reconcile_in_background(true);
}

void MainWindow::_show_store_busy(const BusyWait& wait) {
    // The UI thread itself is waiting, so the message is painted at once.
    statusBar()->showMessage(wait.giving_up
                                 ? store_gave_up_text(wait.db_path)
                                 : store_busy_text(wait.db_path) + QStringLiteral(" %1 of %2 s")
                                                                       .arg(wait.waited_ms / 1000)
                                                                       .arg(wait.limit_ms / 1000),
                             wait.giving_up ? 8000 : 0);
    statusBar()->repaint();
}
