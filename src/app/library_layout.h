#pragma once

#include "app/path_flavour.h"

#include <QString>

// The nine characters no file name may hold, removed on every platform so a library stays
// valid when it moves to Windows.
inline constexpr char16_t INVALID_WIN_CHARS[] = u"<>:\"/\\|?*";
inline constexpr int PATH_WARN_LIMIT = 240;

// Puts the name in Unicode normalisation form C (so "Café" typed either way is one name),
// removes the nine invalid characters and every control character (C0 and DEL), trims white
// space, and drops the trailing run of blanks and full stops. In the Windows rules a name
// Windows reserves for a device (CON, NUL, COM1, LPT1, ... with or without an extension) gets
// an underscore after its device part, so a library made elsewhere can be copied there.
QString sanitize_filename(const QString& name, PathFlavour f = native_flavour());

// The level a name part stands at in the layout.
enum class NameLevel { Genre, Artist, Album, Title };
// What the layout puts for a missing or unusable part: "TO_DO", "NO_ARTIST", nothing (an
// album adds no level) and "NO_TITLE".
QString name_placeholder(NameLevel level);
// The one sanitizer of every name part (folders of the layout, file names of import, edit,
// rename and consolidate): sanitize_filename, and a part that sanitizes to nothing (".",
// "..", blanks, only invalid characters) becomes its level's placeholder.
QString name_part(const QString& text, NameLevel level, PathFlavour f = native_flavour());
// A file name under the same rules: the stem as a Title part, the last extension sanitized
// ("trail   .mp3" gives "trail.mp3"; "....mp3" gives "NO_TITLE.mp3").
QString file_name_part(const QString& file_name, PathFlavour f = native_flavour());
// What a rename says for a typed name that leaves nothing for a file name.
inline const char* const NAME_LEAVES_NOTHING =
    "Name cannot be used as a file name: nothing is left once blanks, dots and the characters "
    "<>:\"/\\|?* are removed.";
// The name without control characters (C0 and DEL), which no name may carry into a file
// name or a playlist file's line.
QString without_control_characters(const QString& name);
bool has_control_characters(const QString& name);
// True when the path has more code points than limit.
bool path_too_long(const QString& path, int limit = PATH_WARN_LIMIT) noexcept;
// Number of Unicode code points of a text.
int code_point_count(const QString& text);

QString library_dir(const QString& root, PathFlavour f = native_flavour());
// <root>/Library/<genre>/<artist>/<album>, each a name_part: placeholders for a genre or
// artist that is empty or sanitizes to nothing, no level for such an album.
QString canonical_album_dir(const QString& root, const QString& genre, const QString& artist,
                            const QString& album, PathFlavour f = native_flavour());
QString duplicate_dir(const QString& root);
QString recycle_dir(const QString& root);
QString playlists_dir(const QString& root, PathFlavour f = native_flavour());
