#pragma once

#include <QString>
#include <QStringList>

// A playlist's mirror file: UTF-8 without BOM, "#EXTM3U" then one absolute path per line,
// every line ended with CR LF.
class MirrorFile {
public:
    static QByteArray content(const QStringList& absolute_paths);
    // Writes a temporary file beside path and puts it in place only when complete, so a
    // failure never leaves a truncated file instead of a good one. Throws on failure.
    static void write(const QString& path, const QStringList& absolute_paths);
    // Removes the file if it is there; a failure is ignored.
    static void remove(const QString& path) noexcept;
};
