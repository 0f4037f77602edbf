#include "ui/qt_desktop_shell.h"

#include "app/app_paths.h"

#include <QDesktopServices>
#include <QUrl>
#include <stdexcept>

void QtDesktopShell::open(const QString& absolute_path) {
    // Some desktops report success for a missing path and then show nothing.
    if (!safe_exists(absolute_path)) {
        throw std::runtime_error("Not found: " + absolute_path.toStdString());
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(absolute_path))) {
        throw std::runtime_error("The desktop could not open " + absolute_path.toStdString());
    }
}
