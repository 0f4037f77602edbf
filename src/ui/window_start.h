#pragma once

#include <QString>
#include <memory>

class MainWindow;
class Prompts;

// Builds the main window for the application folder. When that fails, the full diagnostic
// goes to standard error and the user gets a box saying why and what to do; the result is
// then null and the process should end with a non-zero status. A store that cannot be opened
// is offered its newest usable backup in that box; when the user takes it the window is
// built again on the restored store.
std::unique_ptr<MainWindow> open_main_window(const QString& app_dir,
                                             const std::shared_ptr<Prompts>& prompts);

// The title of that box.
inline const char* const STARTUP_FAILURE_TITLE = "Bramble";
