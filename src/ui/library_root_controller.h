#pragma once

#include "reconcile/reconcile_summary.h"

#include <QObject>
#include <QString>
#include <optional>

class ActionRegistry;
class AppContext;
class Prompts;
class QLabel;
class QStatusBar;
class QWidget;

// Where the library root comes from: the settings at start-up, and File, "Set Library
// Root..." later on. Also keeps the window honest while that folder is away (an unplugged
// drive, a dropped share, unreadable settings): the store is shown as it is, nothing touches
// the files, and a reconcile asked for by the user finds the folder again.
class LibraryRootController : public QObject {
    Q_OBJECT

public:
    // Registers "file.set_root".
    LibraryRootController(QWidget& window, AppContext& ctx, Prompts& prompts,
                          QStatusBar& status_bar, ActionRegistry& actions);

    // Sets the context's root from the settings (may save library_subdir). Never fails.
    void resolve_root_from_settings();
    // Asks for a new root, records it, makes its folders and asks for a reconcile of it.
    void choose_root();

    // At start-up while the root is unavailable: the status bar, and a box once the window
    // is up.
    void announce_unavailable();
    // For operations that need the files: true, after a warning box with this title, while
    // the root is away (also when it went away since the start).
    bool refuse_while_unavailable(const QString& title);
    // Before a reconcile run: nullopt when it may run (the root found again, when it was
    // away), else the text of the warning to show instead.
    std::optional<QString> refusal_for_run();
    // After a run: asks before removing stale rows that are most of the library, and removes
    // them on Yes. Gives the summary as it then stands.
    ReconcileSummary settle_held_back(ReconcileSummary summary);

    // The permanent status bar note shown while the root is unavailable; null until needed.
    QLabel* state_label() const { return state_label_; }

signals:
    void reconcile_requested(bool show_popup);

private:
    void enter_unavailable(const QString& text);
    void leave_unavailable();
    void show_state();

    QWidget& window_;
    AppContext& ctx_;
    Prompts& prompts_;
    QStatusBar& status_bar_;
    QLabel* state_label_ = nullptr;
};
