#include "ui/main_window.h"

#include "ui/qt_prompts.h"

MainWindow::MainWindow(const QString& app_dir, std::shared_ptr<Prompts> prompts,
                       LibraryDBOptions db_options, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts ? std::move(prompts) : std::make_shared<QtPrompts>()) {
    setWindowTitle(QString::fromLatin1(WINDOW_TITLE));
    resize(1200, 800);

    ctx_ = std::make_unique<AppContext>(app_dir, std::move(db_options));
    ctx_->open_store();
    ctx_->settings = std::make_unique<Settings>(ctx_->app_dir);
    _startup_migrate_paths();
    _startup_resolve_root();
    _startup_create_fileops();
    _startup_create_player();
    _startup_apply_theme();
    _startup_build_widgets();
    _startup_build_menus();
    _startup_load_tree();
    _connect_worker_signals();
    _startup_reconcile_or_skip();
}

MainWindow::~MainWindow() = default;

void MainWindow::_startup_migrate_paths() {}

void MainWindow::_startup_resolve_root() {}

void MainWindow::_startup_create_fileops() {}

void MainWindow::_startup_create_player() {}

void MainWindow::_startup_apply_theme() {}

void MainWindow::_startup_build_widgets() {}

void MainWindow::_startup_build_menus() {}

void MainWindow::_startup_load_tree() {}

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

void MainWindow::_startup_reconcile_or_skip() {}
