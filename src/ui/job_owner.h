#pragma once

#include "app/stop_token.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

// The long jobs of the window.
enum class JobKind { Reconcile, Import, BatchEdit, Consolidate };

// Starts, stops and joins every long job of the window: workers on threads it owns, and jobs
// on the UI thread that let events through between files. Each job checks its StopToken
// between files, so a stop leaves nothing half-done. No worker outlives the owner.
class JobOwner : public QObject {
    Q_OBJECT

public:
    // Runs on the UI thread once the work has ended. With quitting, the window is closing:
    // nothing may be shown or started, only recorded.
    using Finish = std::function<void(bool quitting)>;
    // Runs on the worker thread; gives what the UI thread does afterwards (may be empty).
    using Work = std::function<Finish(const StopToken& stop)>;

    using QObject::QObject;
    ~JobOwner() override;

    // Starts the work on a thread of its own; gives the job's id (0: not started, as the
    // window is closing).
    int start(JobKind kind, Work work);
    // A job the UI thread runs itself: its id, and the token it checks. end() when it ends,
    // however it ended.
    int begin_here(JobKind kind, StopToken& stop);
    void end_here(int job);

    int running() const { return int(jobs_.size()); }
    // The kind of the oldest job under way.
    std::optional<JobKind> oldest_kind() const;
    // True once every job under way has been asked to stop.
    bool all_asked_to_stop() const;
    void stop_all();
    // Asks every job to stop, waits for each worker thread and runs its Finish as quitting.
    // Jobs on the UI thread end when control returns to them.
    void stop_and_join();
    bool quitting() const { return quitting_; }

    // "An import is running. Stop it and quit?" and its kin.
    static QString quit_question(JobKind kind);

signals:
    // A job began or ended.
    void jobs_changed();
    // The last job ended while quitting.
    void idle_after_quit();

private:
    struct Job {
        JobKind kind = JobKind::Import;
        StopSource source;
        std::thread thread;
        // Set by the worker before it posts its end.
        std::shared_ptr<Finish> finish;
    };

    // On the UI thread, when a worker posted its end.
    void complete(int id);
    void ended();

    std::map<int, Job> jobs_;
    int next_id_ = 1;
    bool quitting_ = false;
};
