#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

// The mirror file could not be written; whatever the store change was, it stands.
class MirrorWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A playlist's mirror file: UTF-8 without BOM, "#EXTM3U" then one absolute path per line,
// every line ended with CR LF.
class MirrorFile {
public:
    static QByteArray content(const QStringList& absolute_paths);
    // Writes a temporary file beside path and puts it in place only when complete, so a
    // failure never leaves a truncated file instead of a good one. Throws MirrorWriteError.
    static void write(const QString& path, const QStringList& absolute_paths);
    // Removes the file if it is there; a failure is ignored.
    static void remove(const QString& path) noexcept;
};
