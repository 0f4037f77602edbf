#include "ui/import_run.h"

#include "app/diagnostics.h"
#include "fileops/file_ops.h"
#include "ui/import_dialog.h"
#include "ui/library_root_controller.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>
#include <memory>
#include <thread>

namespace {

// The import job on the worker thread. It owns what it uses (the service, the plan, the
// relay), so it never touches a window that may be gone.
void run_import_job(const std::shared_ptr<FileOps>& fileops, const ImportPlan& plan,
                    const std::shared_ptr<WorkerRelay>& relay, const ErrorLog& log) {
    ImportCounts counts;
    try {
        counts = fileops->apply_import_plan(plan, [&relay](int processed, int total) {
            emit relay->import_progress(processed, total);
        });
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        report_to_stderr(QStringLiteral("Import"), failure);
        log.write(QStringLiteral("IMPORT_THREAD"), full_diagnostic_text(failure));
        counts = ImportCounts{0, 0, 1, 0};
    }
    emit relay->import_done(counts);
}

} // namespace

ImportRun::ImportRun(MainWindow& window) : QObject(&window), window_(window) {}

void ImportRun::_import_folder() {
    if (window_.root_controller->_refuse_while_unavailable(QStringLiteral("Import"))) {
        return;
    }
    AppContext& ctx = window_.ctx();
    const QString folder = window_.prompts().existing_directory(
        &window_, QStringLiteral("Select Folder (contains MP3s or subfolders)"), ctx.root_dir);
    if (folder.isEmpty()) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();
    std::unique_ptr<ImportDialog> dialog;
    try {
        dialog = std::make_unique<ImportDialog>(ImportPlanner(ctx.root_dir), QStringList{folder},
                                                &window_);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        report_to_stderr(QStringLiteral("Import"), std::current_exception());
        return;
    }
    QApplication::restoreOverrideCursor();
    if (window_.prompts().run_dialog(*dialog) != QDialog::Accepted) {
        return;
    }
    ImportPlan plan = dialog->result_items();
    dialog.reset();

    window_.progress->setRange(0, 0);
    window_.progress->show();
    window_.statusBar()->showMessage(QStringLiteral("Importing\u2026"));

    std::thread(run_import_job, ctx.fileops, std::move(plan), window_.relay(), ctx.error_log)
        .detach();
}

void ImportRun::_on_import_progress(int processed, int total) {
    const int remaining = std::max(0, total - processed);
    if (window_.progress->maximum() != total) {
        window_.progress->setRange(0, total);
    }
    window_.progress->show();
    window_.progress->setValue(processed);
    window_.statusBar()->showMessage(QStringLiteral("Importing\u2026 %1 left").arg(remaining));
}

void ImportRun::_on_import_done(ImportCounts counts) {
    window_.progress->hide();
    window_.progress->setRange(0, 1);
    window_.progress->setValue(0);
    QString text = QStringLiteral("Copied: %1\nDuplicates moved: %2\nErrors: "
                                  "%3\nSkipped (corrupt/unsupported): %4")
                       .arg(counts.copied)
                       .arg(counts.duplicates)
                       .arg(counts.errors)
                       .arg(counts.skipped);
    if (counts.not_done > 0) {
        text += QStringLiteral("\nNot done (the disk is full): %1").arg(counts.not_done);
        window_.prompts().warning(&window_, QStringLiteral("Import"), text);
    } else {
        window_.prompts().information(&window_, QStringLiteral("Import"), text);
    }
    window_._reconcile_in_background(true);
}
