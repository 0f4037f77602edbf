#pragma once

#include "fileops/import_counts.h"

#include <QList>
#include <QObject>
#include <QStringList>

class MainWindow;
class QMimeData;
class QWidget;

// The window's side of an import: folder, dry run, a worker thread that copies, progress in
// the window and a summary followed by a reconcile run.
class ImportRun : public QObject {
    Q_OBJECT

public:
    explicit ImportRun(MainWindow& window);

    // File, "Import Folder...".
    void _import_folder();
    // The dry run and import of these folders and audio files, as one plan.
    void _import_sources(const QStringList& sources);
    // Folders and audio files dropped from the file manager on the library tree.
    void accept_drops_on(QWidget& tree_viewport);
    static QStringList dropped_sources(const QMimeData* data);
    void _on_import_progress(int processed, int total);
    void _on_import_done(ImportCounts counts);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow& window_;
    // The Cancel jobs of the imports under way, oldest first.
    QList<int> jobs_;
};
