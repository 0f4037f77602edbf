#pragma once

#include "support/scripted_prompts.h"
#include "ui/main_window.h"

#include <memory>

// A main window on a temporary application folder, waited on until its start-up work
// (the background reconcile, when one runs) has finished.
std::unique_ptr<MainWindow> open_window(const QString& app_dir,
                                        const std::shared_ptr<ScriptedPrompts>& prompts,
                                        LibraryDBOptions db_options = {});

// Waits until no job runs or shows the progress bar and no reconcile run is under way.
// Returns false on time-out.
bool wait_until_idle(MainWindow& window, int timeout_ms = 60000);
