#include "fileops/file_transfer.h"

#include "app/part_files.h"
#include "fileops/write_failure.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

enum class RenameResult { Done, TargetExists, CrossVolume };

[[noreturn]] void fail(const QString& what, const QString& reason) {
    throw std::runtime_error(QStringLiteral("%1: %2").arg(what, reason).toStdString());
}

QString system_message(int code) {
    return QString::fromStdString(std::system_category().message(code));
}

#if !defined(_WIN32)
// A failed move whose cause waiting cannot mend is told as such, and never retried.
[[noreturn]] void fail_move(const QString& what, int err) {
    if (const auto cause = permanent_cause(err)) {
        throw PermanentWriteError(*cause, QStringLiteral("%1 (%2)").arg(what, system_message(err)));
    }
    fail(what, system_message(err));
}
#endif

#if defined(_WIN32)

RenameResult rename_no_replace(const QString& from, const QString& to) {
    // Without MOVEFILE_REPLACE_EXISTING the call refuses an existing target.
    const std::wstring f = from.toStdWString();
    const std::wstring t = to.toStdWString();
    if (MoveFileExW(f.c_str(), t.c_str(), 0)) {
        return RenameResult::Done;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
        return RenameResult::TargetExists;
    }
    if (err == ERROR_NOT_SAME_DEVICE) {
        return RenameResult::CrossVolume;
    }
    fail(QStringLiteral("Cannot move %1 to %2").arg(from, to), system_message(int(err)));
}

#else

RenameResult classify(int err, const QString& from, const QString& to) {
    if (err == EEXIST) {
        return RenameResult::TargetExists;
    }
    if (err == EXDEV) {
        return RenameResult::CrossVolume;
    }
    fail_move(QStringLiteral("Cannot move %1 to %2").arg(from, to), err);
}

RenameResult rename_no_replace(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) {
        return RenameResult::Done;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return classify(errno, from, to);
    }
#endif
    // A hard link fails atomically when the name is taken; then the old name goes.
    if (::link(f.constData(), t.constData()) == 0) {
        if (::unlink(f.constData()) != 0) {
            const int err = errno;
            ::unlink(t.constData());
            fail_move(QStringLiteral("Cannot move %1 to %2").arg(from, to), err);
        }
        return RenameResult::Done;
    }
    if (errno == EEXIST || errno == EXDEV) {
        return classify(errno, from, to);
    }
    // File systems without hard links (FAT, some network shares): check, then rename.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
        return RenameResult::TargetExists;
    }
    if (::rename(f.constData(), t.constData()) == 0) {
        return RenameResult::Done;
    }
    return classify(errno, from, to);
}

#endif

// A hidden name in the target's folder that no listing of audio files picks up.
QString temp_template(const QString& to) {
    return part_file_template(QFileInfo(to).absolutePath());
}

// Gives a complete temporary file its final name, never replacing what is there.
TransferOutcome give_name(QTemporaryFile& out, const QString& to) {
    switch (rename_no_replace(out.fileName(), to)) {
    case RenameResult::Done:
        out.setAutoRemove(false);
        return TransferOutcome::Done;
    case RenameResult::TargetExists:
        return TransferOutcome::TargetExists;
    case RenameResult::CrossVolume:
        break;
    }
    fail(QStringLiteral("Cannot move %1 to %2").arg(out.fileName(), to),
         QStringLiteral("unexpected change of volume"));
}

// The mode bits a copy of from takes. The User flags of QFileInfo describe the running user's
// access, not the file's mode, and cost a system call each.
QFileDevice::Permissions mode_of(const QString& from) {
#if defined(_WIN32)
    return QFileInfo(from).permissions() &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
#else
    struct stat st {};
    if (::stat(QFile::encodeName(from).constData(), &st) != 0) {
        return {};
    }
    const std::pair<mode_t, QFileDevice::Permission> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner},  {S_IWUSR, QFileDevice::WriteOwner},
        {S_IXUSR, QFileDevice::ExeOwner},   {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup}, {S_IXGRP, QFileDevice::ExeGroup},
        {S_IROTH, QFileDevice::ReadOther},  {S_IWOTH, QFileDevice::WriteOther},
        {S_IXOTH, QFileDevice::ExeOther}};
    QFileDevice::Permissions mode;
    for (const auto& [bit, flag] : bits) {
        if (st.st_mode & bit) {
            mode |= flag;
        }
    }
    return mode;
#endif
}

} // namespace

TransferOutcome copy_file_no_replace(const QString& from, const QString& to,
                                     const StopToken& stop) {
    // Taken before reading, which may itself update the access time.
    const QFileInfo info(from);
    const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
    const QDateTime accessed = info.fileTime(QFileDevice::FileAccessTime);
    const QFileDevice::Permissions mode = mode_of(from);

    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Cannot read %1").arg(from), in.errorString());
    }
    const QString folder = QFileInfo(to).absolutePath();
    const qint64 needed = info.size();
    QTemporaryFile out(temp_template(to));
    if (!out.open()) {
        const int err = errno;
        throw_write_failure(QStringLiteral("Cannot create a file in %1").arg(folder),
                            out.errorString(), err, folder, needed);
    }
    hold_part_file(out);
    // One buffer per thread: most tracks fit in it, and it is not allocated per file.
    thread_local std::vector<char> buffer(1 << 20);
    for (;;) {
        if (stop.stop_requested()) {
            throw StoppedMidFile(); // the part file goes with `out`
        }
        const qint64 n = in.read(buffer.data(), qint64(buffer.size()));
        if (n < 0) {
            fail(QStringLiteral("Cannot read %1").arg(from), in.errorString());
        }
        if (n == 0) {
            break;
        }
        if (out.write(buffer.data(), n) != n) {
            const int err = errno;
            throw_write_failure(QStringLiteral("Cannot write %1").arg(to), out.errorString(), err,
                                folder, needed);
        }
    }
    if (!out.flush()) {
        const int err = errno;
        throw_write_failure(QStringLiteral("Cannot write %1").arg(to), out.errorString(), err,
                            folder, needed);
    }
    // Mode and times are carried where the target's file system can hold them; a drive that
    // cannot (FAT) still gets the content.
    out.setPermissions(mode);
    if (modified.isValid()) {
        out.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    if (accessed.isValid()) {
        out.setFileTime(accessed, QFileDevice::FileAccessTime);
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        const int err = errno;
        throw_write_failure(QStringLiteral("Cannot write %1").arg(to), out.errorString(), err,
                            folder, needed);
    }
    return give_name(out, to);
}

std::unique_ptr<QTemporaryFile> create_part_file(const QString& from, const QString& to) {
    auto out = std::make_unique<QTemporaryFile>(temp_template(to));
    if (!out->open()) {
        const int err = errno;
        const QString folder = QFileInfo(to).absolutePath();
        throw_write_failure(QStringLiteral("Cannot create a file in %1").arg(folder),
                            out->errorString(), err, folder, QFileInfo(from).size());
    }
    hold_part_file(*out);
    return out;
}

void close_part_file(QTemporaryFile& part, const QString& from, const QString& to, qint64 size) {
    // Another process wrote it: the size on disk says whether all of it arrived.
    if (part.size() != size) {
        fail(QStringLiteral("Cannot write %1").arg(to), QStringLiteral("the copy is incomplete"));
    }
    part.setPermissions(mode_of(from));
    part.close();
    if (part.error() != QFileDevice::NoError) {
        const int err = errno;
        const QString folder = QFileInfo(to).absolutePath();
        throw_write_failure(QStringLiteral("Cannot write %1").arg(to), part.errorString(), err,
                            folder, size);
    }
}

TransferOutcome name_part_file(QTemporaryFile& part, const QString& to) {
    return give_name(part, to);
}

TransferOutcome copy_file_no_replace(const QString& from, const QString& to, const PartFill& fill) {
    if (!fill) {
        return copy_file_no_replace(from, to);
    }
    const std::unique_ptr<QTemporaryFile> out = create_part_file(from, to);
    const qint64 size = fill(out->fileName(), to);
    close_part_file(*out, from, to, size);
    return give_name(*out, to);
}

TransferOutcome move_file_no_replace(const QString& from, const QString& to,
                                     const StopToken& stop) {
    switch (rename_no_replace(from, to)) {
    case RenameResult::Done:
        return TransferOutcome::Done;
    case RenameResult::TargetExists:
        return TransferOutcome::TargetExists;
    case RenameResult::CrossVolume:
        break;
    }
    const QFileInfo info(from);
    if (info.isSymLink() || !info.isFile()) {
        // Only a plain file's content can be carried to another volume.
        fail(QStringLiteral("Cannot move %1 to %2").arg(from, to),
             QStringLiteral("not a plain file on another volume"));
    }
    if (copy_file_no_replace(from, to, stop) == TransferOutcome::TargetExists) {
        return TransferOutcome::TargetExists;
    }
    QFile source(from);
    if (!source.remove()) {
        // Keep exactly one file: the source, which is where the caller expects it.
        const QString reason = source.errorString();
        QFile::remove(to);
        fail(QStringLiteral("Cannot move %1 to %2").arg(from, to), reason);
    }
    return TransferOutcome::Done;
}
