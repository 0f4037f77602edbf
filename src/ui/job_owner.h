#pragma once

#include "app/stop_token.h"

#include <QObject>
#include <QString>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <thread>

// The long jobs of the window.
enum class JobKind { Reconcile, Import, BatchEdit, Consolidate, Undo, Redo, Delete };

// Starts, stops and joins every long job of the window, each on a thread it owns, so the
// window keeps answering meanwhile. Each job checks its StopToken between files, so a stop
// leaves nothing half-done. No worker outlives the owner.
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
    int running() const { return int(jobs_.size()); }
    // True while a job of one of these kinds is under way.
    bool running_any_of(std::initializer_list<JobKind> kinds) const;
    // The kind of the oldest job under way.
    std::optional<JobKind> oldest_kind() const;
    // True once every job under way has been asked to stop.
    bool all_asked_to_stop() const;
    void stop_all();
    // Asks every job to stop, waits for each worker thread and runs its Finish as quitting.
    void stop_and_join();
    bool quitting() const { return quitting_; }

    // Called on a worker after each of its files, before the window hears of it (tests hold
    // the worker there); set before the job starts.
    void set_worker_hook(std::function<void(JobKind kind, int done, int total)> hook) {
        worker_hook_ = std::move(hook);
    }
    // On the worker, after each file: tells the hook.
    void worker_step(JobKind kind, int done, int total) const {
        if (worker_hook_) {
            worker_hook_(kind, done, total);
        }
    }

    // "An import is running. Stop it and quit?" and its kin.
    static QString quit_question(JobKind kind);
    // What a command says when it would change files a running job is changing.
    static QString wait_text() {
        return QStringLiteral("Wait until the running job has finished.");
    }
    // The kinds of job no command that changes the library's files may run beside.
    bool changing_files() const {
        return running_any_of({JobKind::BatchEdit, JobKind::Undo, JobKind::Redo, JobKind::Delete});
    }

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
    std::function<void(JobKind, int, int)> worker_hook_;
    int next_id_ = 1;
    bool quitting_ = false;
};
