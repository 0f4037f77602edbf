#pragma once

#include <QString>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Reads files on a few threads and hands each result back to the one thread that submits
// the reads, in the order in which they finish. With a single reader every read is done at
// once on the submitting thread and no thread is started; otherwise the threads start with
// the first read, so a job that reads nothing pays nothing for them. With a batch size above
// one, reads go to the threads in batches of that many and come back a batch at a time: one
// thread-pool task and one wake-up per batch, not per file.
template <typename Result> class ReaderPool {
public:
    using Read = std::function<Result(std::size_t ticket, const QString& path)>;

    struct Done {
        std::size_t ticket = 0;
        Result result{};
        std::exception_ptr failure; // what the read threw, if it threw
    };

    // readers <= 0 means one per core.
    ReaderPool(int readers, Read read, std::size_t batch = 1)
        : readers_(readers > 0 ? readers : default_readers()),
          batch_(std::max<std::size_t>(1, batch)), read_(std::move(read)) {}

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

    // Starts reading path (with a batch size, once its batch is full or a result is waited
    // for); its result comes back under ticket.
    void submit(std::size_t ticket, const QString& path) {
        ++in_flight_;
        if (readers_ == 1) {
            done_.push_back(run(ticket, path));
            return;
        }
        gathering_.push_back({ticket, path});
        if (gathering_.size() >= batch_) {
            send();
        }
    }

    // Reads submitted and not yet taken back.
    std::size_t in_flight() const { return in_flight_; }

    // The next finished read, if one has finished.
    std::optional<Done> take_next() { return next(false); }
    // The next finished read, waiting for one; nothing only when nothing is in flight.
    std::optional<Done> wait_next() {
        send();
        return next(true);
    }
    // The same, waiting at most limit; nothing when none finished by then.
    std::optional<Done> wait_next_for(std::chrono::milliseconds limit) {
        send();
        return next(true, limit);
    }

private:
    Done run(std::size_t ticket, const QString& path) const {
        Done d;
        d.ticket = ticket;
        try {
            d.result = read_(ticket, path);
        } catch (...) {
            d.failure = std::current_exception();
        }
        return d;
    }

    // Hands the gathered reads to a thread as one task.
    void send() {
        if (gathering_.empty()) {
            return;
        }
        if (!pool_) {
            pool_ = std::make_unique<QThreadPool>();
            pool_->setMaxThreadCount(readers_);
        }
        pool_->start([this, batch = std::move(gathering_)] {
            std::vector<Done> out;
            out.reserve(batch.size());
            for (const auto& [ticket, path] : batch) {
                out.push_back(run(ticket, path));
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                for (Done& d : out) {
                    done_.push_back(std::move(d));
                }
            }
            ready_.notify_one();
        });
        gathering_.clear();
        gathering_.reserve(batch_);
    }

    std::optional<Done> next(bool wait, std::optional<std::chrono::milliseconds> limit = {}) {
        if (in_flight_ == 0) {
            return std::nullopt;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        const auto finished = [this] { return !done_.empty(); };
        if (wait && limit) {
            if (!ready_.wait_for(lock, *limit, finished)) {
                return std::nullopt;
            }
        } else if (wait) {
            ready_.wait(lock, finished);
        } else if (done_.empty()) {
            return std::nullopt;
        }
        Done d = std::move(done_.front());
        done_.pop_front();
        --in_flight_;
        return d;
    }

    const int readers_;
    const std::size_t batch_;
    const Read read_;
    std::vector<std::pair<std::size_t, QString>> gathering_; // submitted, not yet sent
    std::size_t in_flight_ = 0;                              // the submitting thread's count
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Done> done_;
    std::unique_ptr<QThreadPool> pool_; // last: destroyed (and waited for) first
};
