#include "ui/import_run.h"

#include "store/store_messages.h"

#include "app/diagnostics.h"
#include "fileops/file_ops.h"
#include "fileops/import_planner.h"
#include "ui/import_dialog.h"
#include "ui/job_cancel.h"
#include "ui/library_root_controller.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <thread>

namespace {

// The import job on the worker thread. It owns what it uses (the service, the plan, the
// relay), so it never touches a window that may be gone.
void run_import_job(const std::shared_ptr<FileOps>& fileops, const ImportPlan& plan,
                    const std::shared_ptr<WorkerRelay>& relay, const ErrorLog& log,
                    const StopToken& stop) {
    ImportCounts counts;
    try {
        counts = fileops->apply_import_plan(
            plan,
            [&relay](int processed, int total) { emit relay->import_progress(processed, total); },
            stop);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        report_to_stderr(QStringLiteral("Import"), failure);
        log.write(QStringLiteral("IMPORT_THREAD"), full_diagnostic_text(failure));
        counts = ImportCounts{0, 0, 1, 0};
        counts.reasons << failure_in_words(failure);
        counts.left_out = left_out_of(plan);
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
    _import_sources({folder});
}

void ImportRun::_import_sources(const QStringList& sources) {
    AppContext& ctx = window_.ctx();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();
    std::unique_ptr<ImportDialog> dialog;
    try {
        dialog = std::make_unique<ImportDialog>(ImportPlanner(ctx.root_dir), sources, &window_);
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
    ctx.before_change();

    window_.progress->setRange(0, 0);
    window_.progress->show();
    window_.statusBar()->showMessage(QStringLiteral("Importing\u2026"));

    StopToken stop;
    jobs_ << window_.job_cancel->begin(stop);
    std::thread(run_import_job, ctx.fileops, std::move(plan), window_.relay(), ctx.error_log,
                std::move(stop))
        .detach();
}

void ImportRun::accept_drops_on(QWidget& tree_viewport) {
    // The tree itself still takes no drop of its own rows; only files from outside get in.
    tree_viewport.setAcceptDrops(true);
    tree_viewport.installEventFilter(this);
}

QStringList ImportRun::dropped_sources(const QMimeData* data) {
    QStringList sources;
    if (!data || !data->hasUrls()) {
        return sources;
    }
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString path =
            QDir::toNativeSeparators(QFileInfo(url.toLocalFile()).absoluteFilePath());
        // A folder is taken as it is: listing it on every move of the drag would be slow.
        if (QFileInfo(path).isDir() || !ImportPlanner::source_files(path).isEmpty()) {
            sources << path;
        }
    }
    return sources;
}

bool ImportRun::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->source() || dropped_sources(drag->mimeData()).isEmpty()) {
            return false; // the view refuses it as before
        }
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList sources =
            drop->source() ? QStringList() : dropped_sources(drop->mimeData());
        if (sources.isEmpty()) {
            return false;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The file manager gets its answer first; the dry run is modal.
        QTimer::singleShot(0, this, [this, sources] { _import_sources(sources); });
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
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
    if (!jobs_.isEmpty()) {
        window_.job_cancel->end(jobs_.takeFirst());
    }
    QString text = QStringLiteral("Copied: %1\nDuplicates moved: %2\nErrors: "
                                  "%3\nSkipped (corrupt/unsupported): %4")
                       .arg(counts.copied)
                       .arg(counts.duplicates)
                       .arg(counts.errors)
                       .arg(counts.skipped);
    for (const QString& line : left_out_lines(counts.left_out)) {
        text += QLatin1Char('\n') + line;
    }
    if (counts.cancelled) {
        text = cancelled_text(*counts.cancelled) + QLatin1Char('\n') + text;
    }
    if (counts.not_done > 0) {
        text += QStringLiteral("\nNot done (the disk is full): %1").arg(counts.not_done);
    }
    // The reasons in words, so the box says why and not only how many.
    if (!counts.reasons.isEmpty()) {
        text += QStringLiteral("\n\n") + counts.reasons.join(QLatin1Char('\n'));
    }
    if (counts.not_done > 0) {
        window_.prompts().warning(&window_, QStringLiteral("Import"), text);
    } else {
        window_.prompts().information(&window_, QStringLiteral("Import"), text);
    }
    window_._reconcile_in_background(true);
}
