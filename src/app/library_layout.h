#pragma once

#include "app/path_flavour.h"

#include <QString>

// The nine characters no file name may hold, removed on every platform so a library stays
// valid when it moves to Windows.
inline constexpr char16_t INVALID_WIN_CHARS[] = u"<>:\"/\\|?*";
inline constexpr int PATH_WARN_LIMIT = 240;

QString sanitize_filename(const QString& name);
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
