#include "ui/library_root_controller.h"

#include "app/root_settings.h"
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
    window_._reconcile_in_background(true);
}
