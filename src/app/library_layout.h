#pragma once

#include "app/path_flavour.h"

#include <QString>

// The nine characters no file name may hold, removed on every platform so a library stays
// valid when it moves to Windows.
inline constexpr char16_t INVALID_WIN_CHARS[] = u"<>:\"/\\|?*";
inline constexpr int PATH_WARN_LIMIT = 240;

// Removes the nine invalid characters and every control character (C0 and DEL), trims white
// space, and drops the trailing run of blanks and full stops. In the Windows rules a name
// Windows reserves for a device (CON, NUL, COM1, LPT1, ... with or without an extension) gets
// an underscore after its device part, so a library made elsewhere can be copied there.
QString sanitize_filename(const QString& name, PathFlavour f = native_flavour());
// The name without control characters (C0 and DEL), which no name may carry into a file
// name or a playlist file's line.
QString without_control_characters(const QString& name);
bool has_control_characters(const QString& name);
// True when the path has more code points than limit.
bool path_too_long(const QString& path, int limit = PATH_WARN_LIMIT) noexcept;
// Number of Unicode code points of a text.
int code_point_count(const QString& text);

QString library_dir(const QString& root, PathFlavour f = native_flavour());
// <root>/Library/<genre>/<artist>/<album>, placeholders for empty genre and artist,
// and no level for a segment that sanitizes to nothing.
QString canonical_album_dir(const QString& root, const QString& genre, const QString& artist,
                            const QString& album, PathFlavour f = native_flavour());
QString duplicate_dir(const QString& root);
QString recycle_dir(const QString& root);
QString playlists_dir(const QString& root, PathFlavour f = native_flavour());
