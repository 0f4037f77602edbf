/*
 * Detects names damaged in decoding; a genuine U+FFFD name still exists.
 */
#include "app/file_name_text.h"

#include <QFileInfo>

bool name_is_not_text(const QString& path) {
    return path.contains(QChar(QChar::ReplacementCharacter)) && !QFileInfo::exists(path);
}
