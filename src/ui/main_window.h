#pragma once

#include "app/app_context.h"
#include "app/worker_relay.h"
#include "fileops/import_counts.h"
#include "reconcile/reconcile_summary.h"
#include "ui/prompts.h"

#include <QMainWindow>
#include <QSize>
#include <QStringList>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QSplitter;
class QTreeView;
class PlaylistListWidget;
class PlaylistTableWidget;
class CoverView;

// Areas of the window, each in its own class; created and wired by the shell.
class Player;
class LibraryBrowser;
class Theme;
class ReconcileRuns;
class LibraryRootController;
class ImportRun;
class SelectionActions;
class EditActions;
class PlaylistPanel;
class TransportController;
class TransportKeys;
class HelpMenu;
class ConsolidateRun;
class WindowLayout;
class JobCancel;

inline const char* const WINDOW_TITLE = "Bramble - V1.20250823";
inline const char* const NO_TRACKS_SELECTED =
    "No tracks selected: select tracks or albums (genre and artist rows are not used)";

// The shell: owns the long-lived objects, builds the window in start-up order and wires the
// areas together. Each area's work lives in its own class.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize INITIAL_SIZE{1200, 800};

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

    // Operations one area offers the others; each delegates to the area that owns it.
    void _reconcile_in_background(bool show_popup = true);
    void _reload_preserving_view(const std::optional<QString>& focus_track_path = std::nullopt);
    void _play_path(const QString& stored_path);
    // The tracks of the selected track and album rows; when there are none, the status bar
    // says so, as every caller is a command that then does nothing.
    QStringList _collect_selected_file_paths() const;

    // Widgets other areas reach.
    QComboBox* cmb_group = nullptr;
    QLineEdit* ed_search = nullptr;
    QPushButton* btn_bg = nullptr;
    QPushButton* btn_col_genre = nullptr;
    QPushButton* btn_col_artist = nullptr;
    QPushButton* btn_col_album = nullptr;
    QTreeView* tree = nullptr;
    PlaylistListWidget* list_playlists = nullptr;
    QPushButton* btn_new_playlist = nullptr;
    QPushButton* btn_delete_playlist = nullptr;
    PlaylistTableWidget* tbl_playlist = nullptr;
    QPushButton* btn_play = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_stop = nullptr;
    QSlider* slider = nullptr;
    QPushButton* btn_previous = nullptr;
    QPushButton* btn_next = nullptr;
    QLabel* lbl_now_playing = nullptr;
    CoverView* cover_view = nullptr;
    QSlider* slider_volume = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* btn_cancel = nullptr;
    QSplitter* splitter = nullptr;

    // Menu entries.
    QAction* act_set_root = nullptr;
    QAction* act_import = nullptr;
    QAction* act_reconcile = nullptr;
    QAction* act_consolidate = nullptr;
    QAction* act_exit = nullptr;
    QAction* act_batch_edit = nullptr;
    QAction* act_delete = nullptr;
    QAction* act_select_all = nullptr;
    QAction* act_expand_all = nullptr;
    QAction* act_collapse_all = nullptr;
    QAction* act_reset_layout = nullptr;
    QAction* act_user_guide = nullptr;
    QAction* act_about = nullptr;
    QMenu* menu_player = nullptr;
    QAction* act_view_error_log = nullptr;

    // Areas (owned as children of the window).
    Player* player = nullptr;
    LibraryBrowser* browser = nullptr;
    Theme* theme = nullptr;
    ReconcileRuns* reconcile_runs = nullptr;
    LibraryRootController* root_controller = nullptr;
    ImportRun* import_run = nullptr;
    SelectionActions* selection_actions = nullptr;
    EditActions* edit_actions = nullptr;
    PlaylistPanel* playlist_panel = nullptr;
    TransportController* transport = nullptr;
    TransportKeys* transport_keys = nullptr;
    HelpMenu* help_menu = nullptr;
    ConsolidateRun* consolidate_run = nullptr;
    WindowLayout* window_layout = nullptr;
    JobCancel* job_cancel = nullptr;

    // Puts the tree and the right panel back to their initial split.
    void reset_splitter();

signals:
    void reconcile_done(ReconcileSummary summary);
    void import_done(ImportCounts counts);
    void import_progress(int processed, int total);
    void reconcile_progress(int processed, int total, QString name);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Said in the status bar while the UI thread waits for another program's lock.
    void _show_store_busy(const BusyWait& wait);
    // Start-up steps, in their order.
    void _startup_migrate_paths();
    void _startup_resolve_root();
    void _startup_create_fileops();
    void _startup_create_player();
    void _startup_apply_theme();
    void _build_ui();
    void _build_menu();
    void _startup_restore_layout();
    void _startup_load_tree();
    void _connect_worker_signals();
    void _startup_reconcile_or_skip();

    // Each area connects its own widgets and menu entries.
    void _wire_library_browser();
    void _wire_selection_actions();
    void _wire_player();
    void _wire_playlists();
    void _wire_theme();
    void _wire_reconcile();
    void _wire_import();
    void _wire_editing();
    void _wire_help();
    void _wire_consolidate();

    std::shared_ptr<Prompts> prompts_;
    std::unique_ptr<AppContext> ctx_;
    std::shared_ptr<WorkerRelay> relay_;
};
