/*
 * Tests whether the library root can be listed and builds the messages for a root that is away or
 * a settings file that cannot be read. The test asks the file system through error codes and takes
 * an exception as unreachable, so its caller gets a plain yes or no.
 */
#include "app/root_availability.h"

#include "app/fs_util.h"

#include <QDir>
#include <filesystem>

bool root_is_reachable(const QString& root) noexcept {
    try {
        if (root.isEmpty()) {
            return false;
        }
        std::error_code ec;
        const std::filesystem::path p = fs_path(root);
        // is_directory follows links, so a dangling link gives false here and no listing is tried.
        if (!std::filesystem::is_directory(p, ec) || ec) {
            return false;
        }
        // Opening the listing is the test: permission bits alone say nothing to root, and a
        // share can refuse a listing of a folder that still exists.
        const std::filesystem::directory_iterator it(p, ec);
        // An empty folder opens without an error and counts as reachable.
        return !ec;
    } catch (...) {
        return false;
    }
}

QString root_unavailable_text(const QString& root) {
    // Both texts go into one arg() call, so a "%2" inside the folder name stays as it is instead
    // of being replaced by the advice.
    return QStringLiteral("The library folder is not available:\n%1\n\n%2")
        .arg(QDir::toNativeSeparators(root), QString::fromUtf8(ROOT_UNAVAILABLE_ADVICE));
}

QString root_unavailable_status(const QString& root) {
    return QStringLiteral("Library folder not available: %1. Connect the drive, then choose "
                          "File \u2192 Reconcile Library with Disk.")
        .arg(QDir::toNativeSeparators(root));
}

QString settings_unreadable_text(const QString& settings_path, const QString& reason) {
    // One arg() call again, so a "%2" in the path cannot take the reason's place.
    return QStringLiteral(
               "The settings file could not be read:\n%1\n%2\n\nThe library folder it names is "
               "not known in this run, so nothing is scanned or changed on disk. Repair the "
               "file, then choose File \u2192 Reconcile Library with Disk, or choose the library "
               "folder with File \u2192 Set Library Root... (the unreadable file is then kept "
               "beside it as settings.json.unreadable-<time>).")
        .arg(QDir::toNativeSeparators(settings_path), reason);
}

QString settings_unreadable_status(const QString& settings_path) {
    return QStringLiteral("Settings file could not be read: %1. Repair it, or choose File "
                          "\u2192 Set Library Root...")
        .arg(QDir::toNativeSeparators(settings_path));
}
