#pragma once

#include "fileops/library_consolidator.h"

#include <QObject>

class ActionRegistry;
class AppContext;
class JobOwner;
class JobStatusBar;
class LibraryRootController;
class Prompts;
class QAction;
class QStatusBar;
class QWidget;

// The File menu's "Move Genre Folders into 'Library'…" ("file.consolidate"): asks, runs the
// consolidation on a worker with the busy bar, then asks for a reload and a quiet reconcile,
// and reports.
class ConsolidateRun : public QObject {
    Q_OBJECT

public:
    ConsolidateRun(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                   JobOwner& jobs, JobStatusBar& job_bar, LibraryRootController& root,
                   ActionRegistry& actions);

    void consolidate();
    void on_progress(int done, int total);
    void on_done(ConsolidateCounts counts);

    static QString summary_text(const ConsolidateCounts& counts);

signals:
    void reload_requested();
    void reconcile_requested(bool show_popup);

private:
    QWidget& window_;
    AppContext& ctx_;
    Prompts& prompts_;
    QStatusBar& status_bar_;
    JobOwner& jobs_;
    JobStatusBar& job_bar_;
    LibraryRootController& root_;
    QAction* action_ = nullptr;
};
