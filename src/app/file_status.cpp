#include "app/file_status.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <QFile>
#include <sys/stat.h>
#endif

namespace {

#if defined(_WIN32)
qint64 unix_seconds(const FILETIME& ft) {
    const qint64 ticks = (static_cast<qint64>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // 100-ns ticks since 1601; integer division truncates toward zero.
    return (ticks - 116444736000000000LL) / 10000000LL;
}
#else
qint64 unix_seconds(const timespec& ts) {
    // tv_sec is rounded down; a time before 1970 with a fraction goes one second up.
    return static_cast<qint64>(ts.tv_sec) + (ts.tv_sec < 0 && ts.tv_nsec > 0 ? 1 : 0);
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
        out.mtime = unix_seconds(data.ftLastWriteTime);
        out.ctime = unix_seconds(data.ftCreationTime);
#else
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            return out;
        }
        out.exists = true;
        out.size = static_cast<qint64>(st.st_size);
        out.mtime = unix_seconds(st.st_mtim);
        out.ctime = unix_seconds(st.st_ctim);
#endif
    } catch (...) {
        return FileStatus();
    }
    return out;
}
