#pragma once

#include "ui/desktop_shell.h"

#include <QStringList>

// Records what it is asked to open; fails for paths listed in fail_for.
class RecordingDesktopShell : public DesktopShell {
public:
    QStringList opened;
    QStringList shown; // in the file manager
    QStringList fail_for;

    void open(const QString& absolute_path) override;
    void show_in_file_manager(const QString& absolute_path) override;
};
