#pragma once

#include <QObject>
#include <QString>

class MainWindow;

// Where the library root comes from: the settings at start-up, and File, "Set Library
// Root..." later on.
class LibraryRootController : public QObject {
    Q_OBJECT

public:
    explicit LibraryRootController(MainWindow& window);

    // The root the settings name (may save library_subdir). Never fails.
    QString _resolve_root_from_settings();
    // Asks for a new root, records it, makes its folders and reconciles it.
    void _choose_root();

private:
    MainWindow& window_;
};
