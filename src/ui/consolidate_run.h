#pragma once

#include "fileops/library_consolidator.h"

#include <QObject>

class MainWindow;

// The File menu's "Move Genre Folders into 'Library'…": asks, runs the consolidation on a
// worker thread with the busy bar, then reloads, reconciles quietly and reports.
class ConsolidateRun : public QObject {
    Q_OBJECT

public:
    explicit ConsolidateRun(MainWindow& window);

    void _consolidate();
    void _on_consolidate_done(ConsolidateCounts counts);

private:
    MainWindow& window_;
    int job_ = 0;
};
