#pragma once

#include <QObject>
#include <QSize>
#include <QStringList>

class ActionRegistry;
class LibraryPanel;
class PlaylistPanel;
class QMainWindow;
class QSplitter;
class Settings;

// The window as the user left it: geometry, splitter, the tree's columns per grouping, the
// grouping, the tree's expanded rows and the current playlist. Kept in settings.json when the
// window closes and put back at the next start; a first start (no keys) keeps the initial layout.
// "Reset Layout"
// ("view.reset_layout") puts the initial one back.
class WindowLayout : public QObject {
    Q_OBJECT

public:
    // The window's size at a first start and after "Reset Layout".
    static constexpr QSize INITIAL_SIZE{1200, 800};

    static const char* const KEY_GEOMETRY;
    static const char* const KEY_WINDOW_STATE;
    static const char* const KEY_SPLITTER;
    static const char* const KEY_GROUPING;
    static const char* const KEY_TREE_COLUMNS;
    static const char* const KEY_PLAYLIST;
    static const char* const KEY_TREE_EXPANDED;

    WindowLayout(QMainWindow& window, Settings& settings, QSplitter& splitter,
                 LibraryPanel& library, PlaylistPanel& playlists, ActionRegistry& actions);

    // Before the first tree is built, so it is built in the saved grouping and columns.
    void restore();
    // Once the first tree is built: expands the rows that were expanded when the window closed.
    void restore_tree();
    // Writes the keys and saves the settings; a failure to save is reported by the settings.
    void save();
    // "Reset Layout": the initial size, split, grouping columns and sort.
    void reset();
    // Puts the tree and the right-hand side back to their initial split.
    void reset_splitter();

    QSplitter& splitter() const { return splitter_; }

private:
    QMainWindow& window_;
    Settings& settings_;
    QSplitter& splitter_;
    LibraryPanel& library_;
    PlaylistPanel& playlists_;
    QStringList expanded_;
};
