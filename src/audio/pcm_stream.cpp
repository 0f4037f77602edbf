/*
 * Carries decoded audio from a producer thread to a consumer through a ring buffer, with one mutex
 * guarding the ring and the segment list. The producer runs decode_file, which fills the ring
 * through write(), then takes queued followers until none is left and calls finish(). The consumer
 * empties the ring with read(), which also applies the gains. One condition variable serves all
 * waits: for room, for bytes and for a follower.
 */
#include "audio/pcm_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

// The capacity is rounded down to whole frames but is at least one: 10 bytes become 8, and 3
// become 4. The ring is thus never empty storage, which the modulo steps in read() and write()
// rely on.
PcmStream::PcmStream(qint64 start_ms, qint64 capacity)
    : start_ms_(start_ms),
      ring_(size_t(std::max<qint64>(capacity / BYTES_PER_FRAME, 1) * BYTES_PER_FRAME)) {}

PcmStream::~PcmStream() {
    stop_producer();
}

void PcmStream::start_producer(
    QString path, std::function<void(const QString& path, qint64 start_ms)> decode_file) {
    {
        const std::lock_guard lock(mutex_);
        segments_.front().path = path;
    }
    producer_.reset(
        QThread::create([this, path = std::move(path), decode_file = std::move(decode_file)] {
            try {
                decode_file(path, start_ms_);
                while (!cancelled()) {
                    QString follower;
                    const int segment = take_follower(follower);
                    if (segment < 0) {
                        break;
                    }
                    try {
                        decode_file(follower, 0);
                    } catch (...) {
                        // A follower with a start has already put bytes in the ring, so its
                        // failure ends the stream as one. Without a start the loop just ends, and
                        // finish() reports a clean end.
                        if (segment_start(segment) >= 0) {
                            throw;
                        }
                        break;
                    }
                }
                finish();
            } catch (...) {
                finish(std::current_exception());
            }
        }));
    producer_->start();
}

int PcmStream::take_follower(QString& path) {
    std::unique_lock lock(mutex_);
    // A queued follower is taken even if the ring has run dry by then. Setting closed_ under the
    // same lock means queue_follower() cannot accept a file after the producer has decided to end.
    changed_.wait(lock,
                  [this] { return cancelled_.load() || pending_ >= 0 || size_ < BYTES_PER_FRAME; });
    if (cancelled_.load() || pending_ < 0) {
        closed_ = true;
        return -1;
    }
    producing_ = pending_;
    pending_ = -1;
    path = segments_[size_t(producing_)].path;
    return producing_;
}

int PcmStream::queue_follower(const QString& path, double gain) {
    const std::lock_guard lock(mutex_);
    if (!producer_ || closed_ || finished_) {
        return -1;
    }
    if (path.isEmpty()) {
        if (pending_ >= 0) {
            // The waiting follower is the last segment, since a new one is added only when none
            // waits, so pop_back removes the right entry.
            segments_.pop_back();
            pending_ = -1;
        }
        return -1;
    }
    if (pending_ < 0) {
        segments_.push_back(Segment{});
        pending_ = int(segments_.size()) - 1;
    }
    // Replacing keeps the index: while segment 0 is decoded, a first and a second call both give
    // 1. Once the producer has begun 1, the next call gives 2.
    segments_[size_t(pending_)] = Segment{path, gain, -1};
    changed_.notify_all();
    return pending_;
}

qint64 PcmStream::segment_start(int segment) const {
    const std::lock_guard lock(mutex_);
    return segment >= 0 && size_t(segment) < segments_.size() ? segments_[size_t(segment)].start
                                                              : -1;
}

void PcmStream::set_segment_gain(int segment, double gain) {
    const std::lock_guard lock(mutex_);
    if (segment >= 0 && size_t(segment) < segments_.size()) {
        segments_[size_t(segment)].gain = gain;
    }
}

int PcmStream::producing_segment() const {
    const std::lock_guard lock(mutex_);
    return producing_;
}

// Expects the caller to hold the mutex; from is the stream position of out[0]. With from 1000, n
// 400 and segments starting at 0 and 1200, samples 0 to 99 take the first gain and 100 to 199 the
// second. A segment that ended before from gets an empty range.
void PcmStream::apply_gains(char* out, qint64 n, qint64 from) const {
    // Segments start in order: each byte takes the gain of the last one begun at or before it.
    auto* samples = reinterpret_cast<qint16*>(out);
    for (size_t s = 0; s < segments_.size() && segments_[s].start >= 0; ++s) {
        const bool last = s + 1 == segments_.size() || segments_[s + 1].start < 0;
        const qint64 lo = std::max(from, segments_[s].start);
        const qint64 hi = std::min(from + n, last ? from + n : segments_[s + 1].start);
        const float gain = float(segments_[s].gain);
        if (gain == 1.0f) {
            continue;
        }
        for (qint64 i = (lo - from) / 2; i < (hi - from) / 2; ++i) {
            const float v = std::round(float(samples[i]) * gain);
            // Clamped before the cast, so 30000 at gain 1.5 becomes 32767 and does not wrap to a
            // negative sample.
            samples[i] = qint16(std::clamp(v, -32768.0f, 32767.0f));
        }
    }
}

void PcmStream::stop_producer() {
    if (producer_) {
        // Cancel must come before the wait: a producer blocked on a full ring would otherwise
        // never return.
        cancel();
        producer_->wait();
    }
}

qint64 PcmStream::read(char* out, qint64 max) {
    std::unique_lock lock(mutex_);
    // Rounded down to whole frames: with 10 bytes held, 8 are given and 2 stay until their frame
    // is complete.
    const qint64 n = std::min(size_, max) / BYTES_PER_FRAME * BYTES_PER_FRAME;
    if (n == 0) {
        starved_ = true;
        return 0;
    }
    const qint64 cap = capacity();
    // The copy may wrap. In a ring of 16 with head_ 12, reading 8 takes 4 bytes from the end and 4
    // from the front, leaving head_ at 4.
    const qint64 first = std::min(n, cap - head_);
    std::memcpy(out, ring_.data() + head_, size_t(first));
    std::memcpy(out + first, ring_.data(), size_t(n - first));
    head_ = (head_ + n) % cap;
    size_ -= n;
    // Must run before bytes_read_ grows, as the old count is the position of the first byte in
    // out.
    apply_gains(out, n, bytes_read_.load());
    bytes_read_ += n;
    lock.unlock();
    changed_.notify_all();
    return n;
}

qint64 PcmStream::available() const {
    const std::lock_guard lock(mutex_);
    return size_ / BYTES_PER_FRAME * BYTES_PER_FRAME;
}

bool PcmStream::at_end() const {
    const std::lock_guard lock(mutex_);
    // A partial frame left at the end can never be read, so it does not hold the end back.
    return finished_ && size_ < BYTES_PER_FRAME;
}

std::exception_ptr PcmStream::failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

bool PcmStream::wait_readable(int timeout_ms) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return finished_ || size_ >= BYTES_PER_FRAME; });
}

bool PcmStream::write(const char* data, qint64 size) {
    while (size > 0) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return cancelled_.load() || size_ < capacity(); });
        if (cancelled_.load()) {
            return false;
        }
        const qint64 cap = capacity();
        const qint64 n = std::min(size, cap - size_);
        Segment& begun = segments_[size_t(producing_)];
        // Set with the first bytes written, so a follower that yields none keeps -1.
        if (begun.start < 0) {
            begun.start = written_;
        }
        const qint64 tail = (head_ + size_) % cap;
        const qint64 first = std::min(n, cap - tail);
        std::memcpy(ring_.data() + tail, data, size_t(first));
        std::memcpy(ring_.data(), data + first, size_t(n - first));
        size_ += n;
        written_ += n;
        data += n;
        size -= n;
        // Signals once per starvation, and only when a whole frame is there to read. The signal
        // goes out after the unlock, so a directly connected slot can call read() without
        // deadlock.
        const bool wake = starved_ && size_ >= BYTES_PER_FRAME;
        if (wake) {
            starved_ = false;
        }
        lock.unlock();
        changed_.notify_all();
        if (wake) {
            emit data_ready();
        }
    }
    return !cancelled_.load();
}

void PcmStream::finish(std::exception_ptr failure) {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        failure_ = std::move(failure);
    }
    changed_.notify_all();
    emit data_ready();
}

void PcmStream::cancel() {
    cancelled_ = true;
    // Taking the lock orders this with a producer that is about to wait.
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
}
