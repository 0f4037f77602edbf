#pragma once

#include <QString>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Reads files on a few threads and hands each result back to the one thread that submits
// the reads, in the order in which they finish. With a single reader every read is done at
// once on the submitting thread and no thread is started; otherwise the threads start with
// the first read, so a job that reads nothing pays nothing for them.
template <typename Result> class ReaderPool {
public:
    using Read = std::function<Result(std::size_t ticket, const QString& path)>;

    struct Done {
        std::size_t ticket = 0;
        Result result{};
        std::exception_ptr failure; // what the read threw, if it threw
    };

    // readers <= 0 means one per core.
    ReaderPool(int readers, Read read)
        : readers_(readers > 0 ? readers : default_readers()), read_(std::move(read)) {}

    // Reads not yet begun are dropped; those under way are waited for.
    ~ReaderPool() {
        if (pool_) {
            pool_->clear();
            pool_->waitForDone();
        }
    }
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    static int default_readers() { return std::max(1, QThread::idealThreadCount()); }
    int readers() const { return readers_; }

    // Starts reading path; its result comes back under ticket.
    void submit(std::size_t ticket, const QString& path) {
        ++in_flight_;
        if (readers_ == 1) {
            done_.push_back(_run(ticket, path));
            return;
        }
        if (!pool_) {
            pool_ = std::make_unique<QThreadPool>();
            pool_->setMaxThreadCount(readers_);
        }
        pool_->start([this, ticket, path] {
            Done d = _run(ticket, path);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                done_.push_back(std::move(d));
            }
            ready_.notify_one();
        });
    }

    // Reads submitted and not yet taken back.
    std::size_t in_flight() const { return in_flight_; }

    // The next finished read, if one has finished.
    std::optional<Done> take_next() { return _next(false); }
    // The next finished read, waiting for one; nothing only when nothing is in flight.
    std::optional<Done> wait_next() { return _next(true); }

private:
    Done _run(std::size_t ticket, const QString& path) const {
        Done d;
        d.ticket = ticket;
        try {
            d.result = read_(ticket, path);
        } catch (...) {
            d.failure = std::current_exception();
        }
        return d;
    }

    std::optional<Done> _next(bool wait) {
        if (in_flight_ == 0) {
            return std::nullopt;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (wait) {
            ready_.wait(lock, [this] { return !done_.empty(); });
        } else if (done_.empty()) {
            return std::nullopt;
        }
        Done d = std::move(done_.front());
        done_.pop_front();
        --in_flight_;
        return d;
    }

    const int readers_;
    const Read read_;
    std::size_t in_flight_ = 0; // the submitting thread's count
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Done> done_;
    std::unique_ptr<QThreadPool> pool_; // last: destroyed (and waited for) first
};
