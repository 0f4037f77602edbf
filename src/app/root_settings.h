#pragma once

#include <QString>

class Settings;

// The library root as the settings name it: library_subdir (relative to the application
// folder, so it moves with the folder) first, then the absolute last_root, then the
// application folder itself. May fill in and save library_subdir. Never fails.
QString resolve_root_from_settings(Settings& settings, const QString& app_dir);

// Records a newly chosen root in the settings and saves them.
void remember_root(Settings& settings, const QString& app_dir, const QString& root);
