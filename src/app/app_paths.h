#pragma once

#include "app/path_flavour.h"

#include <QString>

// The folder that holds the executable, resolved (links followed).
QString exe_dir();
// The library root until the settings name another one: the application folder.
QString default_root_dir();

// Creates the folder and missing parents; throws std::runtime_error when it cannot.
void ensure_dir(const QString& path);
// True when something exists at path; false on any failure to ask.
bool safe_exists(const QString& path) noexcept;
// True when child (resolved) equals parent (resolved) or lies beneath it. Never fails.
bool path_is_within(const QString& child, const QString& parent) noexcept;
// Pure-text form of the same test for already resolved paths, in either flavour.
bool path_text_is_within(const QString& child, const QString& parent, PathFlavour flavour);
// Local time as YYYYmmdd-HHMMSS.
QString timestamp();

// Application files that live in the application folder.
inline const char* const DB_FILE_NAME = "library.sqlite3";
inline const char* const SETTINGS_FILE_NAME = "settings.json";
inline const char* const ERROR_LOG_FILE_NAME = "bramble_errors.log";
