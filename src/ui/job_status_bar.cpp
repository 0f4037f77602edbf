/*
 * Combines two independent inputs into one row that comes and goes: progress calls from whoever
 * follows a job, and jobs_changed from the JobOwner. The progress bar and the Cancel button each
 * keep their own hidden flag, and the row shows while either flag is clear. Cancelling only asks:
 * a click or Escape reaches stop_all, and the button stays until the owner counts no more jobs.
 */
#include "ui/job_status_bar.h"

#include "ui/action_registry.h"
#include "ui/job_owner.h"

#include <QAction>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

JobStatusBar::JobStatusBar(JobOwner& jobs, ActionRegistry& actions, QWidget* parent)
    : QWidget(parent), jobs_(jobs) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->hide();
    row->addWidget(progress_, 1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->hide();
    row->addWidget(cancel_);

    cancel_action_ =
        actions.add(QStringLiteral("job.cancel"), QStringLiteral("Cancel"), Qt::Key_Escape);
    cancel_action_->setShortcutContext(Qt::WindowShortcut);
    cancel_action_->setEnabled(false);
    connect(cancel_action_, &QAction::triggered, &jobs_, &JobOwner::stop_all);
    actions.bind(*cancel_, QStringLiteral("job.cancel"));
    connect(&jobs_, &JobOwner::jobs_changed, this, &JobStatusBar::update_cancel);
    // Stays hidden when placed, until there is something to show.
    hide();
}

void JobStatusBar::show_busy() {
    // A range of 0 to 0 makes QProgressBar draw its moving busy indicator.
    progress_->setRange(0, 0);
    progress_->show();
    update_visibility();
}

void JobStatusBar::show_progress(int processed, int total) {
    if (progress_->maximum() != total) {
        progress_->setRange(0, total);
    }
    progress_->show();
    // With a total of 10, a processed of 12 shows as 10. The inner max keeps the upper bound from
    // falling below 0, which std::clamp does not allow.
    progress_->setValue(std::clamp(processed, 0, std::max(total, 0)));
    update_visibility();
}

void JobStatusBar::reset_progress() {
    progress_->hide();
    progress_->setRange(0, 1);
    progress_->setValue(0);
    update_visibility();
}

void JobStatusBar::update_cancel() {
    const bool any = jobs_.running() > 0;
    cancel_->setVisible(any);
    cancel_action_->setEnabled(any);
    // Each job still finishes its current file; the button goes when the last one reports.
    cancel_->setEnabled(!jobs_.all_asked_to_stop());
    update_visibility();
}

void JobStatusBar::update_visibility() {
    if (!parentWidget()) {
        return; // not placed yet: it would show as a window of its own
    }
    // isHidden reads each child's own flag. isVisible would be false for both while the row itself
    // is hidden, so the row could never come back.
    setVisible(!progress_->isHidden() || !cancel_->isHidden());
}
