#pragma once

#include <QString>

// The desktop's own "open" for a file or a folder, as a double-click in the file manager
// would do it.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Opens an absolute path with its default application; throws when that cannot be done.
    virtual void open(const QString& absolute_path) = 0;
    // Shows a file in the desktop's file manager, selected where the file manager can; throws
    // when that cannot be done.
    virtual void show_in_file_manager(const QString& absolute_path) = 0;
};
