#include "ui/library_root_controller.h"

#include "app/root_settings.h"
#include "fileops/file_ops.h"
#include "ui/main_window.h"

#include <QDir>

LibraryRootController::LibraryRootController(MainWindow& window)
    : QObject(&window), window_(window) {}

QString LibraryRootController::_resolve_root_from_settings() {
    AppContext& ctx = window_.ctx();
    return resolve_root_from_settings(*ctx.settings, ctx.app_dir);
}

void LibraryRootController::_choose_root() {
    AppContext& ctx = window_.ctx();
    const QString chosen = window_.prompts().existing_directory(
        &window_, QStringLiteral("Select Library Root"), ctx.root_dir);
    if (chosen.isEmpty()) {
        return;
    }
    ctx.root_dir = QDir::toNativeSeparators(chosen);
    remember_root(*ctx.settings, ctx.app_dir, ctx.root_dir);
    // Makes the new root's folders; should that fail, the failure ends the command here,
    // before any run starts on a root that cannot be used.
    ctx.fileops = std::make_shared<FileOps>(ctx.root_dir, ctx._error_log_path);
    window_._reconcile_in_background(true);
}
