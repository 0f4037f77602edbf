/*
 * Sorts a failed write into a lasting cause or a plain error and throws accordingly. The errno
 * decides first, and the free space of the target folder is asked only when errno names no lasting
 * cause.
 */
#include "fileops/write_failure.h"

#include <QStorageInfo>
#include <cerrno>

// words() is static, so it can be called here before cause_ is set.
PermanentWriteError::PermanentWriteError(Cause cause, const QString& what)
    : std::runtime_error((words(cause) + QStringLiteral(": ") + what).toStdString()),
      cause_(cause) {}

QString PermanentWriteError::words(Cause cause) {
    switch (cause) {
    case Cause::DiskFull:
        return QStringLiteral("The disk is full");
    case Cause::ReadOnly:
        return QStringLiteral("The drive is read-only");
    case Cause::NoPermission:
        return QStringLiteral("No permission to write there");
    case Cause::TooLarge:
        return QStringLiteral("The file is too large for the drive");
    }
    return QString();
}

std::optional<PermanentWriteError::Cause> permanent_cause(int err) {
    using Cause = PermanentWriteError::Cause;
    switch (err) {
    case ENOSPC:
#if defined(EDQUOT)
    // Not every platform defines EDQUOT. A used-up quota counts as a full disk.
    case EDQUOT:
#endif
        return Cause::DiskFull;
    case EROFS:
        return Cause::ReadOnly;
    case EACCES:
    case EPERM:
        return Cause::NoPermission;
    case EFBIG:
        return Cause::TooLarge;
    default:
        return std::nullopt;
    }
}

void throw_write_failure(const QString& what, const QString& reason, int err, const QString& folder,
                         qint64 needed) {
    std::optional<PermanentWriteError::Cause> cause = permanent_cause(err);
    if (!cause) {
        // Buffered writes may lose errno on the way; the free space tells a full disk anyway.
        const QStorageInfo storage(folder);
        // An unknown size is reported as -1, which would otherwise pass for a full disk. With 4096
        // bytes free, needing 5000 means DiskFull, needing 4096 does not.
        if (storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0 &&
            storage.bytesAvailable() < needed) {
            cause = PermanentWriteError::Cause::DiskFull;
        }
    }
    // Both values go in at once, so a "%2" inside a file name stays as it is.
    const QString detail = QStringLiteral("%1 (%2)").arg(what, reason);
    if (cause) {
        throw PermanentWriteError(*cause, detail);
    }
    throw std::runtime_error(QStringLiteral("%1: %2").arg(what, reason).toStdString());
}
