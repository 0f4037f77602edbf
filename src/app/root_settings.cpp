#include "app/root_settings.h"

#include "app/app_paths.h"
#include "app/path_flavour.h"
#include "app/root_availability.h"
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

ResolvedRoot resolve_root_from_settings(Settings& settings, const QString& app_dir) {
    const QString app_text = QDir::toNativeSeparators(app_dir);
    if (settings.load_error) {
        // The defaults stand in for a file that names a root we cannot read: using them
        // would scan the application folder and drop the real library from the store.
        return {QString(), settings_unreadable_text(settings.path, *settings.load_error)};
    }
    // Values of another type (a hand-edited file) count as absent.
    const QString subdir = settings.text(LIBRARY_SUBDIR).trimmed();
    QString subdir_root;
    if (!subdir.isEmpty()) {
        const PathText sub = read_path(subdir, native_flavour());
        subdir_root =
            sub.is_absolute(native_flavour())
                ? sub.text(native_flavour())
                : read_path(join_path(app_text, sub.text(native_flavour())), native_flavour())
                      .text(native_flavour());
        if (root_is_reachable(subdir_root)) {
            return {subdir_root, QString()};
        }
    }
    const QString last_root = settings.text(LAST_ROOT, app_text);
    if (!root_is_reachable(last_root)) {
        // Kept as the root while it is away, and the settings keep naming it.
        const QString away = subdir_root.isEmpty() ? last_root : subdir_root;
        return {away, root_unavailable_text(away)};
    }
    try {
        const QString rel = subdir_for(last_root, app_text);
        if (!rel.isEmpty()) {
            settings.set_text(LIBRARY_SUBDIR, rel);
            settings.save();
        }
    } catch (...) {
        // The settings stay as they were; the root is still the one found.
    }
    return {last_root, QString()};
}

void remember_root(Settings& settings, const QString& app_dir, const QString& root) {
    // A root outside the application folder, or one without a relative form, is found
    // through last_root alone; an old library_subdir must not take precedence over it.
    settings.set_text(LIBRARY_SUBDIR, subdir_for(root, QDir::toNativeSeparators(app_dir)));
    settings.set_text(LAST_ROOT, root);
    settings.save();
}
