#pragma once

#include <QString>

// Shown for a file whose name is not valid text (UTF-8 on Linux): every path in Bramble is
// text (the store, the tree, playlist files), so such a file cannot be opened, stored or
// listed by its name until the user renames it.
inline const char* const NAME_NOT_TEXT = "File name is not valid text; rename it";

// True when a listed path lost bytes of its name on the way to text: it holds the
// replacement character and nothing exists under that text.
bool name_is_not_text(const QString& path);
