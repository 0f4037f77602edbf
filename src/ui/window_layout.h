#pragma once

#include <QObject>

class MainWindow;
class QSplitter;

// The window as the user left it: geometry, splitter, the tree's columns per grouping, the
// grouping and the current playlist. Kept in settings.json when the window closes and put
// back at the next start; a first start (no keys) keeps the initial layout.
class WindowLayout : public QObject {
    Q_OBJECT

public:
    static const char* const KEY_GEOMETRY;
    static const char* const KEY_WINDOW_STATE;
    static const char* const KEY_SPLITTER;
    static const char* const KEY_GROUPING;
    static const char* const KEY_TREE_COLUMNS;
    static const char* const KEY_PLAYLIST;

    explicit WindowLayout(MainWindow& window);

    // Before the first tree is built, so it is built in the saved grouping and columns.
    void restore();
    // Writes the keys and saves the settings; a failure to save is reported by the settings.
    void save();
    // "Reset Layout": the initial size, split, grouping columns and sort.
    void reset();

private:
    MainWindow& w_;
};
