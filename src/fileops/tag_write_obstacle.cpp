#include "fileops/tag_write_obstacle.h"

#include "fileops/write_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

// The rewritten copy is the file and its new tags; tags are small beside the audio.
constexpr qint64 ROOM_FOR_TAGS = 256 * 1024;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

QString tag_write_obstacle(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.error() == QFileDevice::PermissionsError) {
            return QStringLiteral("No permission to read %1").arg(native(path));
        }
        return QStringLiteral("Cannot read %1: %2").arg(native(path), file.errorString());
    }
    const qint64 size = file.size();
    file.close();
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        if (file.error() == QFileDevice::PermissionsError) {
            return QStringLiteral("No permission to write %1").arg(native(path));
        }
        return QStringLiteral("Cannot write %1: %2").arg(native(path), file.errorString());
    }
    file.close();
    const QString folder = QFileInfo(path).absolutePath();
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.isReady()) {
        if (storage.isReadOnly()) {
            return PermanentWriteError::words(PermanentWriteError::Cause::ReadOnly) +
                   QStringLiteral(": %1").arg(native(path));
        }
        // Some network and user-space file systems report no sizes at all: no verdict there.
        if (storage.bytesTotal() > 0 && storage.bytesAvailable() >= 0 &&
            storage.bytesAvailable() < size + ROOM_FOR_TAGS) {
            return PermanentWriteError::words(PermanentWriteError::Cause::DiskFull) +
                   QStringLiteral(": there is no room to rewrite %1 with its new tags")
                       .arg(native(path));
        }
    }
    // The new copy is made beside the file and then takes its place.
    if (!QFileInfo(folder).isWritable()) {
        return QStringLiteral("No permission to write in %1").arg(native(folder));
    }
    return QString();
}
