#include "app/root_settings.h"

#include "app/app_paths.h"
#include "app/path_flavour.h"
#include "app/settings.h"
#include "app/stored_paths.h"

#include <QDir>

namespace {

const char* const LIBRARY_SUBDIR = "library_subdir";
const char* const LAST_ROOT = "last_root";

// The root relative to the application folder, or an empty text when it is not within it
// or has no relative form.
QString subdir_for(const QString& root, const QString& app_dir) {
    if (!path_is_within(root, app_dir)) {
        return QString();
    }
    return StoredPaths::relative_text(root, app_dir, native_flavour());
}

} // namespace

QString resolve_root_from_settings(Settings& settings, const QString& app_dir) {
    const QString app_text = QDir::toNativeSeparators(app_dir);
    // Values of another type (a hand-edited file) count as absent.
    const QString subdir = settings.text(LIBRARY_SUBDIR).trimmed();
    if (!subdir.isEmpty()) {
        const PathText sub = read_path(subdir, native_flavour());
        const QString candidate =
            sub.is_absolute(native_flavour())
                ? sub.text(native_flavour())
                : read_path(join_path(app_text, sub.text(native_flavour())), native_flavour())
                      .text(native_flavour());
        if (safe_exists(candidate)) {
            return candidate;
        }
    }
    const QString last_root = settings.text(LAST_ROOT, app_text);
    try {
        const QString rel = subdir_for(last_root, app_text);
        if (!rel.isEmpty()) {
            settings.set_text(LIBRARY_SUBDIR, rel);
            settings.save();
        }
    } catch (...) {
        // The settings stay as they were; the root is still found below.
    }
    return safe_exists(last_root) ? last_root : app_text;
}

void remember_root(Settings& settings, const QString& app_dir, const QString& root) {
    // A root outside the application folder, or one without a relative form, is found
    // through last_root alone; an old library_subdir must not take precedence over it.
    settings.set_text(LIBRARY_SUBDIR, subdir_for(root, QDir::toNativeSeparators(app_dir)));
    settings.set_text(LAST_ROOT, root);
    settings.save();
}
