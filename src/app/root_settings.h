#pragma once

#include <QString>

class Settings;

// The library root the settings name, and whether it can be used in this run.
struct ResolvedRoot {
    QString root;
    // Empty while the root can be used; otherwise what the user is told (the folder that is
    // away, or the settings file that could not be read). The settings are then left as
    // they are, and nothing may scan or change the files.
    QString unavailable;
};

// The library root as the settings name it: library_subdir (relative to the application
// folder, so it moves with the folder) first, then the absolute last_root, then the
// application folder itself when the file names nothing. May fill in and save
// library_subdir. A named root that cannot be reached (missing, unlistable, a dangling link)
// stays the root, unavailable; so does an unknown one when the file could not be read.
// Never fails.
ResolvedRoot resolve_root_from_settings(Settings& settings, const QString& app_dir);

// Records a newly chosen root in the settings and saves them.
void remember_root(Settings& settings, const QString& app_dir, const QString& root);
