#pragma once

#include <QString>

#include <taglib/tstring.h>

// TagLib's strings and Qt's, both ways, as UTF-8.
inline QString to_q(const TagLib::String& s) {
    return QString::fromStdString(s.to8Bit(true));
}

inline TagLib::String to_t(const QString& s) {
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}
