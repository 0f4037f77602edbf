#pragma once

#include <QWidget>

class ActionRegistry;
class JobOwner;
class QAction;
class QProgressBar;
class QPushButton;

// The row under the library: the progress of the long jobs and their Cancel (the button and
// Escape, action "job.cancel"), there while at least one job runs. Cancel asks every job
// to stop; each stops between files and reports how far it got.
class JobStatusBar : public QWidget {
    Q_OBJECT

public:
    JobStatusBar(JobOwner& jobs, ActionRegistry& actions, QWidget* parent = nullptr);

    // A job of unknown length is under way.
    void show_busy();
    // processed of total files are done.
    void show_progress(int processed, int total);
    // No job shows progress any more.
    void reset_progress();

    QProgressBar* progress_bar() const { return progress_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    void update_cancel();
    // The row takes no room while it shows nothing.
    void update_visibility();

    JobOwner& jobs_;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QAction* cancel_action_ = nullptr;
};
