#pragma once

#include "fileops/import_counts.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class ActionRegistry;
class ImportDialog;
class AppContext;
class JobOwner;
class JobStatusBar;
class LibraryRootController;
class Prompts;
class QMimeData;
class QStatusBar;
class QWidget;

// The window's side of an import ("file.import"): folder, dry run, a worker that copies,
// progress in the window and a summary; then it asks for a reconcile run.
class ImportRun : public QObject {
    Q_OBJECT

public:
    ImportRun(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
              JobOwner& jobs, JobStatusBar& job_bar, LibraryRootController& root,
              ActionRegistry& actions);

    // File, "Import Folder...".
    void import_folder();
    // The dry run and import of these folders and audio files, as one plan.
    void import_sources(const QStringList& sources);
    // Folders and audio files dropped from the file manager on the library tree.
    void accept_drops_on(QWidget& tree_viewport);
    static QStringList dropped_sources(const QMimeData* data);
    void on_progress(int processed, int total);
    void on_plan_progress(int planned, int total);
    void on_done(ImportCounts counts);
    // Called on the worker's thread after each file, before the window hears of it (tests
    // hold the worker here).
    void set_worker_hook(std::function<void(int processed, int total)> hook) {
        worker_hook_ = std::move(hook);
    }

    // The summary box's text.
    static QString summary_text(const ImportCounts& counts);

signals:
    // An import ended and its summary was shown: the store should follow the disk.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The dry run of a plan made: asks, then copies on a worker.
    void review_plan(std::unique_ptr<ImportDialog> dialog, bool keep_tags);

    QWidget& window_;
    AppContext& ctx_;
    Prompts& prompts_;
    QStatusBar& status_bar_;
    JobOwner& jobs_;
    JobStatusBar& job_bar_;
    LibraryRootController& root_;
    std::function<void(int, int)> worker_hook_;
};
