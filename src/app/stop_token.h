#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <stdexcept>

// The one way a long job (import, reconcile, batch edit, consolidate) is asked to stop: the
// asker keeps a StopSource, the job checks its StopToken between files and reports how far it
// got. Asking is one lock-free atomic store, so a signal handler may do it.
class StopToken {
public:
    // A token nobody can trigger.
    StopToken() = default;

    bool stop_requested() const noexcept { return flag_ && flag_->load(std::memory_order_relaxed); }

private:
    friend class StopSource;
    explicit StopToken(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}

    std::shared_ptr<std::atomic<bool>> flag_;
};

class StopSource {
public:
    StopSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void request_stop() noexcept { flag_->store(true, std::memory_order_relaxed); }
    bool stop_requested() const noexcept { return flag_->load(std::memory_order_relaxed); }
    StopToken token() const { return StopToken(flag_); }
    // The flag itself, for a signal handler that may not touch a shared pointer.
    std::atomic<bool>* flag() const noexcept { return flag_.get(); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Thrown by work that stops inside one file once asked (a long copy): that file is left as it
// was and nothing half-written stays behind.
class StoppedMidFile : public std::runtime_error {
public:
    StoppedMidFile() : std::runtime_error("Stopped") {}
};

// How far a job got when it was stopped: files done of the files it had.
struct Cancelled {
    int done = 0;
    int total = 0;

    bool operator==(const Cancelled&) const = default;
};

// "Cancelled after {done} of {total}", the first line of a stopped job's summary.
inline QString cancelled_text(const Cancelled& c) {
    return QStringLiteral("Cancelled after %1 of %2").arg(c.done).arg(c.total);
}
