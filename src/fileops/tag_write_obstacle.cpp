#include "fileops/tag_write_obstacle.h"

#include "fileops/write_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The rewritten copy is the file and its new tags; tags are small beside the audio.
constexpr qint64 ROOM_FOR_TAGS = 256 * 1024;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString error_text(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// The error number of opening the file to read (or to read and write, never creating or
// truncating it); 0 when it opens.
int open_error(const QString& path, bool write) {
    errno = 0;
#if defined(_WIN32)
    std::FILE* f = _wfopen(path.toStdWString().c_str(), write ? L"r+b" : L"rb");
#else
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), write ? "r+b" : "rb");
#endif
    if (!f) {
        return errno ? errno : EIO;
    }
    std::fclose(f);
    return 0;
}

} // namespace

QString tag_write_obstacle(const QString& path) {
    if (const int err = open_error(path, false)) {
        return permanent_cause(err) == PermanentWriteError::Cause::NoPermission
                   ? QStringLiteral("No permission to read %1").arg(native(path))
                   : QStringLiteral("Cannot read %1: %2").arg(native(path), error_text(err));
    }
    if (const int err = open_error(path, true)) {
        const std::optional<PermanentWriteError::Cause> cause = permanent_cause(err);
        if (cause == PermanentWriteError::Cause::NoPermission) {
            return QStringLiteral("No permission to write %1").arg(native(path));
        }
        if (cause) {
            return PermanentWriteError::words(*cause) + QStringLiteral(": %1").arg(native(path));
        }
        return QStringLiteral("Cannot write %1: %2").arg(native(path), error_text(err));
    }
    const qint64 size = QFileInfo(path).size();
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
