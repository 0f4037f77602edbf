#pragma once

#include "context/app_context.h"
#include "ui/prompts.h"
#include "ui/window_layout.h"

#include <QMainWindow>
#include <QSize>
#include <memory>

class ActionRegistry;
class ConsolidateRun;
class EditActions;
class HelpMenu;
class ImportRun;
class JobOwner;
class JobStatusBar;
class LibraryPanel;
class LibraryRootController;
class Player;
class PlaylistPanel;
class ReconcileRuns;
class SelectionActions;
class Theme;
class TransportBar;
class UndoActions;

inline const char* const WINDOW_TITLE = "Bramble - V1.20250823";

// The shell: owns the long-lived objects, builds the panels and areas in start-up order,
// places the panels, builds the menus from the action ids and connects the areas' signals.
// The work itself lives in the panels and areas.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize INITIAL_SIZE = WindowLayout::INITIAL_SIZE;

    explicit MainWindow(const QString& app_dir, std::shared_ptr<Prompts> prompts = nullptr,
                        LibraryDBOptions db_options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppContext& ctx() { return *ctx_; }
    Prompts& prompts() { return *prompts_; }
    ActionRegistry& actions() { return *actions_; }
    JobOwner& jobs() { return *jobs_; }

    // The panels.
    LibraryPanel& library_panel() { return *library_; }
    PlaylistPanel& playlist_panel() { return *playlists_; }
    TransportBar& transport_bar() { return *transport_; }
    JobStatusBar& job_status_bar() { return *job_bar_; }

    // The areas.
    Player& player() { return *player_; }
    Theme& theme() { return *theme_; }
    LibraryRootController& root_controller() { return *root_; }
    ReconcileRuns& reconcile_runs() { return *reconcile_; }
    ImportRun& import_run() { return *import_; }
    SelectionActions& selection_actions() { return *selection_; }
    EditActions& edit_actions() { return *edit_; }
    ConsolidateRun& consolidate_run() { return *consolidate_; }
    UndoActions& undo_actions() { return *undo_; }
    WindowLayout& window_layout() { return *layout_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Set when a rename was shown in the tree in place, until the next reconcile starts.
    bool rename_shown_in_place_ = false;
    // Start-up steps, in their order.
    void open_context(const QString& app_dir, LibraryDBOptions db_options);
    void build_areas();
    void place_panels();
    void build_menus();
    void connect_areas();
    // Said in the status bar while the UI thread waits for another program's lock.
    void show_store_busy(const BusyWait& wait);
    // What the tree area says while the library is empty, in the File menu's words.
    QString empty_library_hint() const;
    // With jobs under way: asks whether to stop them and quit; true when the window may close
    // now.
    bool settle_jobs_before_close();

    std::shared_ptr<Prompts> prompts_;
    std::unique_ptr<AppContext> ctx_;
    ActionRegistry* actions_ = nullptr;
    JobOwner* jobs_ = nullptr;
    Player* player_ = nullptr;
    Theme* theme_ = nullptr;
    LibraryRootController* root_ = nullptr;
    LibraryPanel* library_ = nullptr;
    PlaylistPanel* playlists_ = nullptr;
    TransportBar* transport_ = nullptr;
    JobStatusBar* job_bar_ = nullptr;
    ReconcileRuns* reconcile_ = nullptr;
    ImportRun* import_ = nullptr;
    SelectionActions* selection_ = nullptr;
    EditActions* edit_ = nullptr;
    ConsolidateRun* consolidate_ = nullptr;
    UndoActions* undo_ = nullptr;
    HelpMenu* help_ = nullptr;
    WindowLayout* layout_ = nullptr;
};
