/*
 * Wraps event delivery in a catch-all, so an exception escaping a handler is reported and the
 * event counts as unhandled.
 */
#include "ui/bramble_application.h"

#include "app/diagnostics.h"

bool BrambleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_to_stderr(QStringLiteral("Unhandled failure in a user-interface handler"),
                         std::current_exception());
        return false;
    }
}
