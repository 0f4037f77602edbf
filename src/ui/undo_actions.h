#pragma once

#include "fileops/undo_runner.h"

#include <QObject>
#include <QString>
#include <optional>

class ActionRegistry;
class AppContext;
class JobOwner;
class JobStatusBar;
class Prompts;
class QAction;
class QStatusBar;
class QTimer;
class QWidget;

// Edit -> Undo "<operation>" and Redo "<operation>" ("edit.undo", "edit.redo"): takes back or
// makes again the change the history names, tells the outcome and asks the views to follow.
// The texts and enabled states follow the history, which bramble-cli may change too.
class UndoActions : public QObject {
    Q_OBJECT

public:
    UndoActions(QWidget& window, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                JobOwner& jobs, JobStatusBar& job_bar, ActionRegistry& actions);

    void undo();
    void redo();
    // Reads the history again and updates the actions' texts and states.
    void refresh();
    // The status bar's text for a step done whole: "Undone: Batch edit (3 tracks)".
    static QString done_text(const QString& label, int tracks, bool undo);

signals:
    // The library and playlists changed: the views reload as after the operation itself.
    // done_text says what was undone or redone.
    void changed(const QString& done_text);

private:
    // Takes the step back or does it again on a worker, with progress and Cancel.
    void run(bool undo);
    void on_progress(bool undo, int done, int total);
    void on_done(bool undo, const std::optional<UndoRunner::Result>& result,
                 const QString& failure);

    QWidget& window_;
    AppContext& ctx_;
    Prompts& prompts_;
    QStatusBar& status_bar_;
    JobOwner& jobs_;
    JobStatusBar& job_bar_;
    QAction* undo_;
    QAction* redo_;
    QTimer* poll_;
};
