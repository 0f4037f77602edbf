#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

// A write that waiting cannot mend: a full disk, a read-only drive, no permission, a file too
// large for the drive's file system. Never retried; the message names the cause in words.
class PermanentWriteError : public std::runtime_error {
public:
    enum class Cause { DiskFull, ReadOnly, NoPermission, TooLarge };

    PermanentWriteError(Cause cause, const QString& what);
    Cause cause() const { return cause_; }

    static QString words(Cause cause);

private:
    Cause cause_;
};

// The permanent cause behind an errno value, if it is one.
std::optional<PermanentWriteError::Cause> permanent_cause(int err);

// Throws for a failed write of `what` with the device's reason: PermanentWriteError when
// err (the errno right after the failure) or the free space left in folder (less than
// needed bytes) shows a permanent cause, else std::runtime_error "{what}: {reason}".
[[noreturn]] void throw_write_failure(const QString& what, const QString& reason, int err,
                                      const QString& folder, qint64 needed);
