#pragma once

#include "fileops/import_counts.h"

#include <QObject>

class MainWindow;

// The window's side of an import: folder, dry run, a worker thread that copies, progress in
// the window and a summary followed by a reconcile run.
class ImportRun : public QObject {
    Q_OBJECT

public:
    explicit ImportRun(MainWindow& window);

    // File, "Import Folder...".
    void _import_folder();
    void _on_import_progress(int processed, int total);
    void _on_import_done(ImportCounts counts);

private:
    MainWindow& window_;
};
