#include "ui/undo_actions.h"

#include "context/app_context.h"
#include "fileops/store_write_lock.h"
#include "fileops/undo_runner.h"
#include "store/store_messages.h"
#include "store/undo_history.h"
#include "ui/action_registry.h"
#include "ui/job_owner.h"
#include "ui/prompts.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int STATUS_MS = 5000;
// Changes made by bramble-cli meanwhile show in the menu this soon.
constexpr int POLL_MS = 2000;

} // namespace

UndoActions::UndoActions(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                         JobOwner& jobs, ActionRegistry& actions)
    : QObject(&window), window_(window), ctx_(ctx), prompts_(prompts), status_bar_(status_bar),
      jobs_(jobs), undo_(actions.add(QStringLiteral("edit.undo"), QStringLiteral("Undo"),
                                     QKeySequence(Qt::CTRL | Qt::Key_Z))),
      redo_(actions.add(QStringLiteral("edit.redo"), QStringLiteral("Redo"),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z))),
      poll_(new QTimer(this)) {
    redo_->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    connect(undo_, &QAction::triggered, this, &UndoActions::undo);
    connect(redo_, &QAction::triggered, this, &UndoActions::redo);
    connect(poll_, &QTimer::timeout, this, &UndoActions::refresh);
    poll_->start(POLL_MS);
    refresh();
}

void UndoActions::refresh() {
    std::optional<UndoHistory::Step> next_undo;
    std::optional<UndoHistory::Step> next_redo;
    try {
        // Nothing recorded yet: no file is made just to look.
        if (QFileInfo::exists(QDir(ctx_.app_dir).filePath(QStringLiteral("history.sqlite3")))) {
            UndoHistory history = UndoHistory::look(ctx_.app_dir);
            next_undo = history.next_undo();
            next_redo = history.next_redo();
        }
    } catch (...) {
        // An unreadable history offers nothing.
    }
    undo_->setText(next_undo ? QStringLiteral("Undo \"%1\"").arg(next_undo->label)
                             : QStringLiteral("Undo"));
    undo_->setEnabled(next_undo.has_value());
    redo_->setText(next_redo ? QStringLiteral("Redo \"%1\"").arg(next_redo->label)
                             : QStringLiteral("Redo"));
    redo_->setEnabled(next_redo.has_value());
}

QString UndoActions::done_text(const QString& label, int tracks, bool undo) {
    QString text = (undo ? QStringLiteral("Undone: ") : QStringLiteral("Redone: ")) + label;
    if (tracks > 0) {
        text +=
            tracks == 1 ? QStringLiteral(" (1 track)") : QStringLiteral(" (%1 tracks)").arg(tracks);
    }
    return text;
}

void UndoActions::undo() {
    run(true);
}

void UndoActions::redo() {
    run(false);
}

void UndoActions::run(bool undo) {
    const QString title = undo ? QStringLiteral("Undo") : QStringLiteral("Redo");
    if (jobs_.running() > 0) {
        prompts_.warning(&window_, title,
                         QStringLiteral("Wait until the running job has finished."));
        return;
    }
    UndoRunner runner(ctx_);
    std::optional<UndoRunner::Result> result;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        result = undo ? runner.undo() : runner.redo();
    } catch (const std::exception&) {
        QApplication::restoreOverrideCursor();
        prompts_.warning(&window_, title, failure_in_words(std::current_exception()));
        refresh();
        return;
    }
    QApplication::restoreOverrideCursor();
    refresh();
    if (!result) {
        return;
    }
    if (result->complete()) {
        const QString text = done_text(result->label, result->tracks, undo);
        // After the views have reloaded, which say how many tracks they show.
        emit changed(text);
        status_bar_.showMessage(text, STATUS_MS);
    } else {
        emit changed(QString());
        prompts_.warning(&window_, title, UndoRunner::result_text(*result, undo));
    }
}
