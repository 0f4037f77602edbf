/*
 * Reads and sets file times through the platform's own calls, converting between their units and
 * signed nanoseconds since 1970. Reading fills a FileStatus only after the status call has
 * succeeded, so a failure gives the default one with exists false. Both entry points are noexcept
 * and turn an exception, such as a failed allocation while converting the path, into their failure
 * result.
 */
#include "app/file_status.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

#if defined(_WIN32)
qint64 unix_nanoseconds(const FILETIME& ft) {
    // The high half is widened before the shift, which would not fit in 32 bits. Example:
    // 116444736010000000 ticks are 10000000 past 1970, giving 1000000000 ns, one second.
    const qint64 ticks = (static_cast<qint64>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // 100-ns ticks since 1601.
    return (ticks - 116444736000000000LL) * 100LL;
}
#else
qint64 unix_nanoseconds(const timespec& ts) {
    return static_cast<qint64>(ts.tv_sec) * 1000000000LL + static_cast<qint64>(ts.tv_nsec);
}
#endif

} // namespace

FileStatus file_status(const QString& path) noexcept {
    FileStatus out;
    try {
#if defined(_WIN32)
        WIN32_FILE_ATTRIBUTE_DATA data;
        const std::wstring name = path.toStdWString();
        if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
            return out;
        }
        out.exists = true;
        out.size = (static_cast<qint64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        out.mtime = unix_nanoseconds(data.ftLastWriteTime);
        out.ctime = unix_nanoseconds(data.ftCreationTime);
#else
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            return out;
        }
        out.exists = true;
        out.size = static_cast<qint64>(st.st_size);
        out.mtime = unix_nanoseconds(st.st_mtim);
        out.ctime = unix_nanoseconds(st.st_ctim);
#endif
    } catch (...) {
        return FileStatus();
    }
    return out;
}

bool set_file_mtime(const QString& path, qint64 mtime_ns) noexcept {
    try {
#if defined(_WIN32)
        const std::wstring name = path.toStdWString();
        HANDLE h = CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return false;
        }
        // The division drops what is finer than 100 ns: 250 ns becomes 2 ticks, which read back as
        // 200 ns.
        const qint64 ticks = mtime_ns / 100LL + 116444736000000000LL;
        FILETIME ft;
        ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
        ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
        CloseHandle(h);
        return ok;
#else
        timespec times[2];
        times[0].tv_sec = 0;
        // UTIME_OMIT keeps the access time as it is; only the modification time changes.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(mtime_ns / 1000000000LL);
        times[1].tv_nsec = static_cast<long>(mtime_ns % 1000000000LL);
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
#endif
    } catch (...) {
        return false;
    }
}
