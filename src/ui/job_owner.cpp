/*
 * Runs each job on a thread of its own and brings its result back to the owner's thread. The work
 * returns a finish step; complete joins the thread, drops the job and then calls that step.
 * stop_and_join does this for all remaining jobs at once when the program closes, and passes true
 * to their steps.
 */
#include "ui/job_owner.h"

#include "app/diagnostics.h"

#include <QMetaObject>
#include <algorithm>

JobOwner::~JobOwner() {
    stop_and_join();
}

int JobOwner::start(JobKind kind, Work work) {
    if (quitting_) {
        return 0; // the window is closing: nothing new starts
    }
    const int id = next_id_++;
    Job& job = jobs_[id];
    job.kind = kind;
    job.finish = std::make_shared<Finish>();
    job.thread = std::thread(
        [this, id, work = std::move(work), stop = job.source.token(), finish = job.finish] {
            // The worker fills the shared finish slot, and it is read only after the join, so it
            // needs no lock. If the work throws, the slot stays empty and no step is called.
            try {
                *finish = work(stop);
            } catch (...) {
                report_to_stderr(QStringLiteral("Background job"), std::current_exception());
            }
            // Joined before the owner goes, so the owner is still there to post to.
            QMetaObject::invokeMethod(
                this, [this, id] { complete(id); }, Qt::QueuedConnection);
        });
    emit jobs_changed();
    return id;
}

void JobOwner::complete(int id) {
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) {
        return; // joined and finished by stop_and_join
    }
    it->second.thread.join();
    // Held here because the erase below destroys the job. With the entry gone first, a step can
    // start a follow-up job and the finished one no longer counts as running.
    const std::shared_ptr<Finish> finish = it->second.finish;
    jobs_.erase(it);
    ended();
    if (finish && *finish) {
        try {
            (*finish)(quitting_);
        } catch (...) {
            report_to_stderr(QStringLiteral("Background job"), std::current_exception());
        }
    }
}

void JobOwner::ended() {
    emit jobs_changed();
    if (quitting_ && jobs_.empty()) {
        emit idle_after_quit();
    }
}

std::optional<JobKind> JobOwner::oldest_kind() const {
    if (jobs_.empty()) {
        return std::nullopt;
    }
    return jobs_.begin()->second.kind;
}

bool JobOwner::running_any_of(std::initializer_list<JobKind> kinds) const {
    for (const auto& [id, job] : jobs_) {
        if (std::find(kinds.begin(), kinds.end(), job.kind) != kinds.end()) {
            return true;
        }
    }
    return false;
}

bool JobOwner::all_asked_to_stop() const {
    for (const auto& [id, job] : jobs_) {
        if (!job.source.stop_requested()) {
            return false;
        }
    }
    // Without jobs the answer is false, although the loop found none that was still unasked.
    return !jobs_.empty();
}

void JobOwner::stop_all() {
    for (auto& [id, job] : jobs_) {
        job.source.request_stop();
    }
    emit jobs_changed();
}

void JobOwner::stop_and_join() {
    // Set before anything else, so that start refuses any job a finish step might ask for.
    quitting_ = true;
    if (!jobs_.empty()) {
        stop_all();
    }
    // The steps are collected and run only after every thread is joined, in order of job id. A
    // queued complete that arrives later finds no entry and returns.
    std::map<int, std::shared_ptr<Finish>> finished;
    for (auto it = jobs_.begin(); it != jobs_.end(); it = jobs_.erase(it)) {
        it->second.thread.join();
        finished.emplace(it->first, it->second.finish);
    }
    for (const auto& [id, finish] : finished) {
        if (finish && *finish) {
            try {
                (*finish)(true);
            } catch (...) {
                report_to_stderr(QStringLiteral("Background job"), std::current_exception());
            }
        }
    }
    // A second call, such as the destructor's after an earlier stop, finds no jobs and sends no
    // signal.
    if (!finished.empty()) {
        ended();
    }
}

QString JobOwner::quit_question(JobKind kind) {
    switch (kind) {
    case JobKind::Reconcile:
        return QStringLiteral("A reconcile is running. Stop it and quit?");
    case JobKind::BatchEdit:
        return QStringLiteral("A batch edit is running. Stop it and quit?");
    case JobKind::Consolidate:
        return QStringLiteral("A consolidation is running. Stop it and quit?");
    case JobKind::Undo:
        return QStringLiteral("An undo is running. Stop it and quit?");
    case JobKind::Redo:
        return QStringLiteral("A redo is running. Stop it and quit?");
    case JobKind::Delete:
        return QStringLiteral("A delete is running. Stop it and quit?");
    case JobKind::Import:
        break;
    }
    return QStringLiteral("An import is running. Stop it and quit?");
}
