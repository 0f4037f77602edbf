#pragma once

#include "reconcile/reconcile_summary.h"

#include <QObject>
#include <QString>
#include <optional>

class MainWindow;
class QLabel;

// Where the library root comes from: the settings at start-up, and File, "Set Library
// Root..." later on. Also keeps the window honest while that folder is away (an unplugged
// drive, a dropped share, unreadable settings): the store is shown as it is, nothing touches
// the files, and a reconcile asked for by the user finds the folder again.
class LibraryRootController : public QObject {
    Q_OBJECT

public:
    explicit LibraryRootController(MainWindow& window);

    // Sets the context's root from the settings (may save library_subdir). Never fails.
    void _resolve_root_from_settings();
    // Asks for a new root, records it, makes its folders and reconciles it.
    void _choose_root();

    // At start-up while the root is unavailable: the status bar, and a box once the window
    // is up.
    void _announce_unavailable();
    // For operations that need the files: true, after a warning box with this title, while
    // the root is away (also when it went away since the start).
    bool _refuse_while_unavailable(const QString& title);
    // Before a reconcile run: nullopt when it may run (the root found again, when it was
    // away), else the text of the warning to show instead.
    std::optional<QString> _refusal_for_run();
    // After a run: asks before removing stale rows that are most of the library, and removes
    // them on Yes. Gives the summary as it then stands.
    ReconcileSummary _settle_held_back(ReconcileSummary summary);

    // The permanent status bar note shown while the root is unavailable.
    QLabel* lbl_root_state = nullptr;

private:
    void _enter_unavailable(const QString& text);
    void _leave_unavailable();
    void _show_state();

    MainWindow& window_;
};
