/*
 * Walks a folder tree once and sorts audio files into one list per extension, joined in extension
 * order when the walk is over. One Walk carries those lists and the optional part-file list
 * through the recursion. A listing error other than a refused subfolder ends the walk as an
 * exception. The time lookup and the drive ping stand apart from it.
 */
#include "scan/library_scan.h"

#include "app/file_status.h"
#include "app/fs_util.h"
#include "app/part_files.h"
#include "audio/file_kind.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

using NativeString = fs::path::string_type;

[[noreturn]] void listing_failed(const fs::path& dir, const std::error_code& ec) {
    throw std::runtime_error("Cannot list " + qt_path(dir).toStdString() + ": " + ec.message());
}

// Only plain files (or links to them, or dangling links) count: a pipe or device named
// like audio would block whoever opens it.
bool is_listed_file(const fs::directory_entry& entry) {
    // Errors are not reported: an entry whose type cannot be read counts as not regular and is
    // left out.
    std::error_code ec;
    if (!entry.is_symlink(ec)) {
        return entry.is_regular_file(ec);
    }
    const fs::file_status target = fs::status(entry.path(), ec);
    return target.type() == fs::file_type::regular || target.type() == fs::file_type::not_found;
}

// Whether the last component of a path starts like a part file's name.
bool looks_like_part_file(const NativeString& path) {
    static const NativeString prefix = fs::path(".bramble-part-").native();
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of(L"/\\");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    // In "/m/.bramble-part-x" the last slash is at 2, so the comparison starts at 3; a path
    // without a separator is compared from 0.
    const std::size_t start = slash == NativeString::npos ? 0 : slash + 1;
    return path.compare(start, prefix.size(), prefix) == 0;
}

struct Walk {
    // One list per extension, in listing order.
    std::vector<QStringList> by_extension =
        std::vector<QStringList>(static_cast<std::size_t>(FileKinds::extension_count()));
    QStringList* part_files = nullptr;

    void folder(const fs::path& dir, bool is_root) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            if (!is_root && ec == std::errc::permission_denied) {
                return;
            }
            listing_failed(dir, ec);
        }
        std::vector<fs::path> subfolders;
        for (const fs::directory_iterator end; it != end;) {
            const fs::directory_entry& entry = *it;
            std::error_code type_ec;
            // The link test comes first because is_directory follows links: a link to a parent
            // folder would otherwise send the recursion round in circles.
            if (!entry.is_symlink(type_ec) && entry.is_directory(type_ec)) {
                subfolders.push_back(entry.path());
            } else {
                const NativeString& name = entry.path().native();
                const int ext = FileKinds::extension_index(name);
                if (ext >= 0 && is_listed_file(entry)) {
                    by_extension[static_cast<std::size_t>(ext)].append(qt_path(entry.path()));
                } else if (part_files && looks_like_part_file(name) &&
                           is_part_file_name(qt_path(entry.path().filename()))) {
                    part_files->append(qt_path(entry.path()));
                }
            }
            it.increment(ec);
            // A failed increment turns the iterator into the end one, so without this check the
            // loop would stop quietly and a cut-off listing would pass for a whole one.
            if (ec) {
                listing_failed(dir, ec);
            }
        }
        for (const fs::path& sub : subfolders) {
            folder(sub, false);
        }
    }
};

} // namespace

QStringList scan_library(const QString& root, QStringList* part_files) {
    Walk walk;
    // The caller's list is appended to, not cleared, and keeps what was found before a throw.
    walk.part_files = part_files;
    walk.folder(fs_path(root), true);
    QStringList listed;
    for (const QStringList& files : walk.by_extension) {
        listed.append(files);
    }
    return listed;
}

std::pair<qint64, qint64> stat_file(const QString& path) noexcept {
    const FileStatus st = file_status(path);
    constexpr qint64 NS = 1000000000LL; // integer division truncates toward zero
    // Both times are divided down from nanoseconds: 1999999999 gives 1, and -1500000000 gives -1.
    return {st.mtime / NS, st.ctime / NS};
}

void keep_awake_ping(const QString& root) noexcept {
    try {
        std::error_code ec;
        for (fs::directory_iterator it(fs_path(root), ec), end; !ec && it != end;
             it.increment(ec)) {
        }
    } catch (...) {
    }
}
