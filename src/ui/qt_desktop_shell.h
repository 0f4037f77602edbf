#pragma once

#include "ui/desktop_shell.h"

// Opens paths through QDesktopServices.
class QtDesktopShell : public DesktopShell {
public:
    void open(const QString& absolute_path) override;
};
