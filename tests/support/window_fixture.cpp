#include "support/window_fixture.h"

#include <QProgressBar>
#include <QtTest>

bool wait_until_idle(MainWindow& window, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (window.progress->isVisible() || !window.progress->isHidden()) {
        if (timer.elapsed() > timeout_ms) {
            return false;
        }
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
