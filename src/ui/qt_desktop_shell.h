#pragma once

#include "ui/desktop_shell.h"

// Opens paths through QDesktopServices; on Linux a file is shown through the desktop's
// file manager service on the session bus, else its folder is opened.
class QtDesktopShell : public DesktopShell {
public:
    void open(const QString& absolute_path) override;
    void show_in_file_manager(const QString& absolute_path) override;
};
