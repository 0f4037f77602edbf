#pragma once

#include "app/app_context.h"
#include "app/worker_relay.h"
#include "fileops/import_counts.h"
#include "reconcile/reconcile_summary.h"
#include "ui/prompts.h"

#include <QMainWindow>
#include <memory>

inline const char* const WINDOW_TITLE = "Bramble - V1.20250823";

// The shell: owns the long-lived objects, builds the window in start-up order and wires the
// areas together. Each area's work lives in its own class.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(const QString& app_dir, std::shared_ptr<Prompts> prompts = nullptr,
                        LibraryDBOptions db_options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppContext& ctx() { return *ctx_; }
    Prompts& prompts() { return *prompts_; }
    const std::shared_ptr<WorkerRelay>& relay() const { return relay_; }

    void _log_error(const QString& context, const QString& detail) const noexcept {
        ctx_->_log_error(context, detail);
    }
    QString _to_rel(const QString& p) const { return ctx_->_to_rel(p); }
    QString _to_abs(const QString& p) const { return ctx_->_to_abs(p); }

signals:
    void reconcile_done(ReconcileSummary summary);
    void import_done(ImportCounts counts);
    void import_progress(int processed, int total);
    void reconcile_progress(int processed, int total, QString name);

private:
    // Start-up steps, in their order.
    void _startup_migrate_paths();
    void _startup_resolve_root();
    void _startup_create_fileops();
    void _startup_create_player();
    void _startup_apply_theme();
    void _startup_build_widgets();
    void _startup_build_menus();
    void _startup_load_tree();
    void _connect_worker_signals();
    void _startup_reconcile_or_skip();

    std::shared_ptr<Prompts> prompts_;
    std::unique_ptr<AppContext> ctx_;
    std::shared_ptr<WorkerRelay> relay_;
};
