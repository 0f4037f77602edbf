#pragma once

#include <QString>

// Whether the library root can be used now: something is there (a link counts by its
// target), it is a folder, and its listing can be read. A drive that is unplugged, a share
// that dropped, a dangling link or a folder without permission all give false. Never fails.
bool root_is_reachable(const QString& root) noexcept;

// The advice given wherever the library folder is away.
inline const char* const ROOT_UNAVAILABLE_ADVICE =
    "Connect the drive, then choose File \u2192 Reconcile Library with Disk, or choose another "
    "root with File \u2192 Set Library Root...";

// Title of the box shown at start while the library folder is away.
inline const char* const ROOT_UNAVAILABLE_TITLE = "Library folder not available";

// What the user is told while the root is away: the folder, then the advice.
QString root_unavailable_text(const QString& root);
// The one-line form for the status bar.
QString root_unavailable_status(const QString& root);

// What the user is told when settings.json could not be read, so that the library root is
// not known in this run.
QString settings_unreadable_text(const QString& settings_path, const QString& reason);
QString settings_unreadable_status(const QString& settings_path);
