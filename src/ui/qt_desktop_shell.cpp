#include "ui/qt_desktop_shell.h"

#include "app/app_paths.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <stdexcept>
#ifdef BRAMBLE_HAVE_MPRIS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace {

#ifdef BRAMBLE_HAVE_MPRIS
// Not longer: the menu waits for the answer.
constexpr int FILE_MANAGER_TIMEOUT_MS = 3000;

// The freedesktop.org file manager interface (Files, Dolphin, Nemo, Caja, Thunar...) opens
// the folder with the file selected; false when no file manager answers.
bool show_through_file_manager_service(const QString& absolute_path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute_path).toString()} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, FILE_MANAGER_TIMEOUT_MS);
    return reply.type() == QDBusMessage::ReplyMessage;
}
#endif

} // namespace

void QtDesktopShell::open(const QString& absolute_path) {
    // Some desktops report success for a missing path and then show nothing.
    if (!safe_exists(absolute_path)) {
        throw std::runtime_error("Not found: " + absolute_path.toStdString());
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(absolute_path))) {
        throw std::runtime_error("The desktop could not open " + absolute_path.toStdString());
    }
}

void QtDesktopShell::show_in_file_manager(const QString& absolute_path) {
    if (!safe_exists(absolute_path)) {
        throw std::runtime_error("Not found: " + absolute_path.toStdString());
    }
#ifdef BRAMBLE_HAVE_MPRIS
    if (show_through_file_manager_service(absolute_path)) {
        return;
    }
#endif
    // No file manager service: its folder, as "Open File Location" opens it.
    open(QFileInfo(absolute_path).path());
}
