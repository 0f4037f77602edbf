#include "ui/consolidate_run.h"

#include "ui/job_cancel.h"
#include "ui/library_root_controller.h"
#include "ui/main_window.h"

#include <QAction>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <memory>

ConsolidateRun::ConsolidateRun(MainWindow& window) : QObject(&window), window_(window) {}

void ConsolidateRun::_consolidate() {
    if (window_.root_controller->_refuse_while_unavailable(QStringLiteral("Consolidate"))) {
        return;
    }
    const auto answer = window_.prompts().question(
        &window_, QStringLiteral("Consolidate"),
        QStringLiteral(
            "Move all top-level genre folders into a 'Library' subfolder and update the database?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    // One consolidation at a time: a second one would only race the first for the folders.
    window_.act_consolidate->setEnabled(false);
    window_.progress->setRange(0, 0);
    window_.progress->show();
    window_.statusBar()->showMessage(QStringLiteral("Consolidating into 'Library'…"));

    AppContext& ctx = window_.ctx();
    ctx.before_change();
    LibraryConsolidator consolidator(ctx.app_dir, ctx.root_dir, ctx.error_log, ctx.db_options);
    // The worker posts to a context object of the UI thread that it co-owns, and the result
    // reaches this object only while it still exists.
    const auto context =
        std::shared_ptr<QObject>(new QObject(), [](QObject* o) { o->deleteLater(); });
    const QPointer<ConsolidateRun> self(this);
    StopToken stop;
    job_ = window_.job_cancel->begin(stop);
    start_consolidate_worker(
        std::move(consolidator),
        [context, self](ConsolidateCounts counts) {
            QMetaObject::invokeMethod(
                context.get(),
                [self, counts] {
                    if (self) {
                        self->_on_consolidate_done(counts);
                    }
                },
                Qt::QueuedConnection);
        },
        std::move(stop));
}

void ConsolidateRun::_on_consolidate_done(ConsolidateCounts counts) {
    window_.progress->hide();
    window_.progress->setRange(0, 1);
    window_.progress->setValue(0);
    window_.statusBar()->clearMessage();
    window_.act_consolidate->setEnabled(true);
    window_.job_cancel->end(job_);
    window_._reload_preserving_view();
    window_._reconcile_in_background(false);
    QString text = QStringLiteral("Moved %1 folder(s) into 'Library'.\nErrors: %2")
                       .arg(counts.moved)
                       .arg(counts.errors);
    if (!counts.not_started.isEmpty()) {
        text += QLatin1Char('\n') + counts.not_started;
    }
    window_.prompts().information(
        &window_, QStringLiteral("Consolidate"),
        counts.cancelled ? cancelled_text(*counts.cancelled) + QLatin1Char('\n') + text : text);
}
