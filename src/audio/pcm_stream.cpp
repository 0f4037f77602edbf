#include "audio/pcm_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

PcmStream::PcmStream(qint64 start_ms, qint64 capacity)
    : start_ms_(start_ms),
      ring_(size_t(std::max<qint64>(capacity / BYTES_PER_FRAME, 1) * BYTES_PER_FRAME)) {}

PcmStream::~PcmStream() {
    stop_producer();
}

void PcmStream::start_producer(std::function<void()> decode) {
    producer_.reset(QThread::create([this, decode = std::move(decode)] {
        try {
            decode();
        } catch (...) {
            finish(std::current_exception());
        }
    }));
    producer_->start();
}

void PcmStream::stop_producer() {
    if (producer_) {
        cancel();
        producer_->wait();
    }
}

qint64 PcmStream::read(char* out, qint64 max) {
    std::unique_lock lock(mutex_);
    const qint64 n = std::min(size_, max) / BYTES_PER_FRAME * BYTES_PER_FRAME;
    if (n == 0) {
        starved_ = true;
        return 0;
    }
    const qint64 cap = capacity();
    const qint64 first = std::min(n, cap - head_);
    std::memcpy(out, ring_.data() + head_, size_t(first));
    std::memcpy(out + first, ring_.data(), size_t(n - first));
    head_ = (head_ + n) % cap;
    size_ -= n;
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
        const qint64 tail = (head_ + size_) % cap;
        const qint64 first = std::min(n, cap - tail);
        std::memcpy(ring_.data() + tail, data, size_t(first));
        std::memcpy(ring_.data(), data + first, size_t(n - first));
        size_ += n;
        data += n;
        size -= n;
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
