/*
 * Opens a main window for a test and polls until its background work has settled, since several
 * kinds of work can overlap.
 */
#include "support/window_fixture.h"

#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/reconcile_runs.h"

#include <QProgressBar>
#include <QtTest>

bool wait_until_idle(MainWindow& window, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    // Superseded reconcile runs may still be at work after the bar was hidden.
    const auto busy = [&window] {
        // isHidden, not isVisible: a bar in a window that was not shown is never visible, even
        // while in use.
        return !window.job_status_bar().progress_bar()->isHidden() ||
               window.reconcile_runs().runs_under_way() > 0 || window.jobs().running() > 0;
    };
    while (busy()) {
        if (timer.elapsed() > timeout_ms) {
            return false;
        }
        // Runs the event loop while waiting, so queued results can reach this thread.
        QTest::qWait(20);
    }
    QCoreApplication::processEvents();
    return true;
}

std::unique_ptr<MainWindow> open_window(const QString& app_dir,
                                        const std::shared_ptr<ScriptedPrompts>& prompts,
                                        LibraryDBOptions db_options) {
    auto window = std::make_unique<MainWindow>(app_dir, prompts, std::move(db_options));
    wait_until_idle(*window);
    return window;
}
