/*
 * Stands in for the desktop: a request for a path in fail_for throws before it is recorded, so the
 * lists hold only requests that succeeded.
 */
#include "support/recording_desktop_shell.h"

#include <stdexcept>

void RecordingDesktopShell::open(const QString& absolute_path) {
    if (fail_for.contains(absolute_path)) {
        throw std::runtime_error("No application for " + absolute_path.toStdString());
    }
    opened << absolute_path;
}

void RecordingDesktopShell::show_in_file_manager(const QString& absolute_path) {
    if (fail_for.contains(absolute_path)) {
        throw std::runtime_error("No file manager for " + absolute_path.toStdString());
    }
    shown << absolute_path;
}
