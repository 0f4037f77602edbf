#include "playlists/mirror_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <stdexcept>

QByteArray MirrorFile::content(const QStringList& absolute_paths) {
    QByteArray out("#EXTM3U\r\n");
    for (const QString& p : absolute_paths) {
        out += QDir::toNativeSeparators(p).toUtf8();
        out += "\r\n";
    }
    return out;
}

void MirrorFile::write(const QString& path, const QStringList& absolute_paths) {
    const QByteArray bytes = content(absolute_paths);
    QSaveFile file(path);
    // Qt 6.4's commit() misses a short write met while flushing (a full disk), so the flush
    // is checked on its own before the file is put in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit()) {
        // An uncommitted save file removes its temporary file; the old mirror stays.
        const QString reason = file.errorString();
        throw MirrorWriteError(QStringLiteral("Cannot write playlist file %1: %2")
                                   .arg(QDir::toNativeSeparators(path), reason)
                                   .toStdString());
    }
}

void MirrorFile::remove(const QString& path) noexcept {
    try {
        QFile::remove(path);
    } catch (...) {
    }
}
