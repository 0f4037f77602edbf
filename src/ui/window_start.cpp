#include "ui/window_start.h"

#include "app/diagnostics.h"
#include "app/startup_failure.h"
#include "ui/main_window.h"
#include "ui/prompts.h"

std::unique_ptr<MainWindow> open_main_window(const QString& app_dir,
                                             const std::shared_ptr<Prompts>& prompts) {
    try {
        return std::make_unique<MainWindow>(app_dir, prompts);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        report_to_stderr(QStringLiteral("Bramble could not start"), failure);
        // A desktop user never sees standard error.
        prompts->critical(nullptr, QString::fromLatin1(STARTUP_FAILURE_TITLE),
                          startup_failure_text(app_dir, failure));
        return nullptr;
    }
}
