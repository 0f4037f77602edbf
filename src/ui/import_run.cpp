/*
 * Carries an import from a chosen folder or a drop through to its summary, in two background jobs
 * with a dialog between them. The first job makes the plan and the index of the library, and its
 * finish step opens the dialog on the window's thread. Once the user accepts, the edited plan goes
 * to a second job, which copies, and whose finish step records the written files and shows the
 * counts. The workers reach the widgets only through queued calls. On quit the finish steps still
 * run, but they leave the window alone.
 */
#include "ui/import_run.h"

#include "fileops/store_write_lock.h"
#include "fileops/undo_recorder.h"

#include "app/diagnostics.h"
#include "context/app_context.h"
#include "fileops/file_ops.h"
#include "fileops/import_planner.h"
#include "fileops/library_file_index.h"
#include "store/store_messages.h"
#include "ui/action_registry.h"
#include "ui/import_dialog.h"
#include "ui/job_owner.h"
#include "ui/job_status_bar.h"
#include "ui/library_root_controller.h"
#include "ui/prompts.h"

#include <QAction>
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

namespace {

// Where the dry run takes titles and albums from, as the user last chose: "names" (the
// default, also when the key is absent) or "tags".
constexpr const char* TITLES_FROM_KEY = "import_titles_from";

} // namespace

// The window and the other services are held by reference, so they must outlive this object; the
// action registry is needed only here, to hook up the menu entry.
ImportRun::ImportRun(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                     JobOwner& jobs, JobStatusBar& job_bar, LibraryRootController& root,
                     ActionRegistry& actions)
    : QObject(&window), window_(window), ctx_(ctx), prompts_(prompts), status_bar_(status_bar),
      jobs_(jobs), job_bar_(job_bar), root_(root) {
    connect(actions.add(QStringLiteral("file.import"), QStringLiteral("Import Folder...")),
            &QAction::triggered, this, &ImportRun::import_folder);
}

void ImportRun::import_folder() {
    if (root_.refuse_while_unavailable(QStringLiteral("Import"))) {
        return;
    }
    // An empty answer means no folder was chosen, and the import ends before any job starts.
    const QString folder = prompts_.existing_directory(
        &window_, QStringLiteral("Select Folder (contains MP3s or subfolders)"), ctx_.root_dir);
    if (folder.isEmpty()) {
        return;
    }
    import_sources({folder});
}

void ImportRun::import_sources(const QStringList& sources) {
    // Read here, before the job starts, so the worker gets a plain bool and never touches the
    // settings. Any stored text other than "tags" counts as names.
    const bool keep_tags = ctx_.settings->text(TITLES_FROM_KEY) == QStringLiteral("tags");
    job_bar_.show_busy();
    status_bar_.showMessage(QStringLiteral("Reading tags\u2026"));
    // The plan is made on a worker; the dry run opens when it is ready.
    const int job = jobs_.start(
        JobKind::Import,
        [this, sources, keep_tags,
         root = ctx_.root_dir](const StopToken& stop) -> JobOwner::Finish {
            // Works on its own copy of the root path. The finish step takes a copy of this planner
            // along, because the dialog needs one with the same root and the same choice of
            // titles.
            ImportPlanner planner(root);
            planner.keep_tags = keep_tags;
            auto plan = std::make_shared<ImportPlan>();
            auto index = std::make_shared<LibraryFileIndex>();
            std::exception_ptr failure;
            try {
                *plan = planner.plan_from_sources(
                    sources,
                    [this](int planned, int total) {
                        // This call is made directly on the worker's thread, while the widgets may
                        // only be touched through the queued call below.
                        jobs_.worker_step(JobKind::Import, planned, total);
                        // The owner joins this thread before the window's areas go.
                        QMetaObject::invokeMethod(
                            this, [this, planned, total] { on_plan_progress(planned, total); },
                            Qt::QueuedConnection);
                    },
                    stop);
                // After a stop the plan is thrown away, so the library is not indexed for it.
                if (!stop.stop_requested()) {
                    *index = LibraryFileIndex(root);
                }
            } catch (...) {
                // Kept for the finish step instead of being passed on: an exception that left this
                // function would leave JobOwner without a finish step, and the busy bar and the
                // message would stay in the window.
                failure = std::current_exception();
            }
            // Settled at the end of the work. A cancel that comes after this point no longer keeps
            // the dialog from opening.
            const bool stopped = stop.stop_requested();
            return [this, planner, plan, index, failure, stopped, keep_tags](bool quitting) {
                if (quitting) {
                    return; // nothing was changed
                }
                job_bar_.reset_progress();
                status_bar_.clearMessage();
                // A failure is looked at before a stop, so a job that was cancelled and also
                // failed is reported as failed.
                if (failure) {
                    report_to_stderr(QStringLiteral("Import"), failure);
                    return;
                }
                if (stopped) {
                    status_bar_.showMessage(
                        QStringLiteral("Import cancelled while reading tags; nothing was changed."),
                        5000);
                    return;
                }
                // The dialog is built here because widgets belong to the window's thread. Plan and
                // index are moved out of their shared holders, which works because this step runs
                // only once.
                review_plan(std::make_unique<ImportDialog>(planner, std::move(*plan),
                                                           std::move(*index), &window_),
                            keep_tags);
            };
        });
    // JobOwner gives 0 when it takes no new job. No finish step will come then, so the busy signs
    // set above are taken back here.
    if (job == 0) {
        job_bar_.reset_progress();
        status_bar_.clearMessage();
    }
}

void ImportRun::on_plan_progress(int planned, int total) {
    job_bar_.show_progress(planned, total);
    status_bar_.showMessage(QStringLiteral("Reading tags\u2026 %1/%2").arg(planned).arg(total));
}

void ImportRun::review_plan(std::unique_ptr<ImportDialog> dialog, bool keep_tags) {
    const int answer = prompts_.run_dialog(*dialog);
    // The choice holds for the next import, whether or not this one goes ahead.
    if (dialog->planner.keep_tags != keep_tags) {
        // Written only when the dialog ends with another choice than it began with. Starting from
        // names and switching to tags stores "tags", even if the import is then cancelled; leaving
        // the default alone writes no key.
        ctx_.settings->set_text(TITLES_FROM_KEY, dialog->planner.keep_tags
                                                     ? QStringLiteral("tags")
                                                     : QStringLiteral("names"));
        ctx_.settings->save();
    }
    if (answer != QDialog::Accepted) {
        return;
    }
    // result_items returns a reference to the dialog's own plan, so it is copied before the dialog
    // is destroyed on the next line.
    ImportPlan plan = dialog->result_items();
    dialog.reset();
    ctx_.before_change();
    // The history is ready before the first copy: an import it could not record would let an
    // undo take back the change before it.
    auto recorder = std::make_shared<UndoRecorder>(ctx_, QStringLiteral("Import"));
    // The catch covers only NothingChanged, which ends the import with a warning before anything
    // is copied. Any other exception passes up to JobOwner::complete, which reports it, since this
    // method runs inside a finish step.
    try {
        recorder->ready();
    } catch (const NothingChanged& e) {
        prompts_.warning(&window_, QStringLiteral("Import"), QString::fromUtf8(e.what()));
        return;
    }

    job_bar_.show_busy();
    status_bar_.showMessage(QStringLiteral("Importing\u2026"));

    const QString log_path = ctx_.error_log_path;
    jobs_.start(JobKind::Import,
                [this, fileops = ctx_.fileops, plan = std::move(plan), log_path,
                 recorder](const StopToken& stop) -> JobOwner::Finish {
                    ImportCounts counts;
                    try {
                        counts = fileops->apply_import_plan(
                            plan,
                            [this](int processed, int total) {
                                // Called on the worker's thread without a lock, so the hook has to
                                // be set before the import starts.
                                if (worker_hook_) {
                                    worker_hook_(processed, total);
                                }
                                // The owner joins this thread before the window's areas go.
                                QMetaObject::invokeMethod(
                                    this,
                                    [this, processed, total] { on_progress(processed, total); },
                                    Qt::QueuedConnection);
                            },
                            stop);
                    } catch (...) {
                        // The exception is turned into a result with its reason in words, so the
                        // finish step still shows a summary and the finished signal still goes
                        // out.
                        const std::exception_ptr failure = std::current_exception();
                        report_to_stderr(QStringLiteral("Import"), failure);
                        ErrorLog(log_path).write(QStringLiteral("IMPORT_THREAD"),
                                                 full_diagnostic_text(failure));
                        counts = ImportCounts{0, 0, 1, 0};
                        counts.reasons << failure_in_words(failure);
                        counts.left_out = left_out_of(plan);
                    }
                    return [this, counts, log_path, recorder](bool quitting) {
                        // Comes before the check for quitting, so that files copied before the
                        // program closes are handed to the recorder as well.
                        recorder->imported(counts.written);
                        // No box can be shown while the window closes, so the summary goes to the
                        // error log instead.
                        if (quitting) {
                            ErrorLog(log_path).write(QStringLiteral("IMPORT"),
                                                     QStringLiteral("Stopped on quit.\n") +
                                                         summary_text(counts));
                            return;
                        }
                        on_done(counts);
                    };
                });
}

void ImportRun::accept_drops_on(QWidget& tree_viewport) {
    // The tree itself still takes no drop of its own rows; only files from outside get in.
    tree_viewport.setAcceptDrops(true);
    // From here on eventFilter sees the viewport's events before the view does, and can answer a
    // drag that the view itself would refuse.
    tree_viewport.installEventFilter(this);
}

// Gives the usable local paths in the order they were dropped and silently leaves out the others.
// A folder dropped together with a file for which source_files finds nothing gives one path; an
// empty list means the drag is not for us.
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
        // Enter and move events both derive from QDropEvent, so one cast serves the two.
        auto* drag = static_cast<QDropEvent*>(event);
        // A drag with a source object began inside this program, for example with the tree's own
        // rows, and is left to the view.
        if (drag->source() || dropped_sources(drag->mimeData()).isEmpty()) {
            return false; // the view refuses it as before
        }
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The paths are taken out now, because the event and its data are gone by the time the
        // timer fires.
        const QStringList sources =
            drop->source() ? QStringList() : dropped_sources(drop->mimeData());
        if (sources.isEmpty()) {
            return false;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The file manager gets its answer first; the dry run is modal.
        QTimer::singleShot(0, this, [this, sources] { import_sources(sources); });
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

void ImportRun::on_progress(int processed, int total) {
    // With 3 of 10 files done this shows 7 left; the lower bound keeps the number from going
    // negative should processed pass total.
    const int remaining = std::max(0, total - processed);
    job_bar_.show_progress(processed, total);
    status_bar_.showMessage(QStringLiteral("Importing\u2026 %1 left").arg(remaining));
}

QString ImportRun::summary_text(const ImportCounts& counts) {
    QString text = QStringLiteral("Copied: %1\nDuplicates moved: %2\nErrors: "
                                  "%3\nSkipped (corrupt/unsupported): %4")
                       .arg(counts.copied)
                       .arg(counts.duplicates)
                       .arg(counts.errors)
                       .arg(counts.skipped);
    for (const QString& line : left_out_lines(counts.left_out)) {
        text += QLatin1Char('\n') + line;
    }
    // Goes in front of the counts, so a cancelled import says so in its first line.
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
    return text;
}

void ImportRun::on_done(ImportCounts counts) {
    // The worker queued its progress calls before JobOwner queued the job's end, so no late one
    // brings the bar back after this.
    job_bar_.reset_progress();
    status_bar_.clearMessage();
    const QString text = summary_text(counts);
    if (counts.not_done > 0) {
        prompts_.warning(&window_, QStringLiteral("Import"), text);
    } else {
        prompts_.information(&window_, QStringLiteral("Import"), text);
    }
    // Sent after a cancelled or failed import too, because some files may have been copied by
    // then.
    emit finished();
}
