#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Decoded audio on its way from a decoder thread to the sound output: interleaved signed 16-bit
// stereo PCM at 44100 Hz in a bounded ring. The decoder waits while the ring is full, so only a
// short stretch ahead of the play position is ever held, whatever the track's length.
//
// Lives on the UI thread, where the output reads it without waiting; the producer writes from
// its own thread and is stopped with cancel().
//
// A decoding stream can play on into following files without a break: a follower queued before
// the ring runs dry is decoded into the same ring right after the file before it, so the
// output never stops between them and no more than the ring is ever held. The stream is a list
// of segments (0: the file it was opened on, then each follower), each with a gain applied to
// its samples as they are read.
class PcmStream : public QObject {
    Q_OBJECT

public:
    static constexpr int SAMPLE_RATE = 44100;
    static constexpr int CHANNELS = 2;
    static constexpr int BYTES_PER_FRAME = CHANNELS * 2;
    // About twelve seconds ahead of the output: enough to ride out a busy machine.
    static constexpr qint64 DEFAULT_CAPACITY = 2 * 1024 * 1024;

    explicit PcmStream(qint64 start_ms, qint64 capacity = DEFAULT_CAPACITY);
    ~PcmStream() override;

    // Where in the track the first byte of the stream lies.
    qint64 start_ms() const { return start_ms_; }
    qint64 capacity() const { return qint64(ring_.size()); }

    // Consumer side. Takes up to max bytes of what is there, whole frames only; never waits.
    qint64 read(char* out, qint64 max);
    qint64 available() const;
    // The producer has finished (or failed) and every byte has been read.
    bool at_end() const;
    // Why the producer stopped early; null while it runs or after a clean end.
    std::exception_ptr failure() const;
    // Bytes taken by the consumer so far.
    qint64 bytes_read() const { return bytes_read_.load(); }
    // Waits up to timeout_ms until bytes can be read or the stream has ended; true if so.
    bool wait_readable(int timeout_ms) const;

    // Decodes path into the same ring once the current file ends, its samples scaled by gain.
    // Gives the follower's segment, or -1 when it is too late (the ring has run dry and the
    // stream ends) or the stream has no producer. A follower queued while another still waits
    // replaces it (an empty path withdraws it); one the producer has begun stays.
    int queue_follower(const QString& path, double gain = 1.0);
    // Where a segment starts, in bytes from the stream's start; -1 until its first byte has
    // been decoded (a follower that could not be opened never starts).
    qint64 segment_start(int segment) const;
    // The gain of a segment's samples from the next read on (linear; 1: as decoded).
    void set_segment_gain(int segment, double gain);
    // The segment the producer decodes (or last decoded).
    int producing_segment() const;

    // Producer side (any thread). Writes all of data, waiting for room; false once cancelled.
    bool write(const char* data, qint64 size);
    // The producer's last word: a clean end (null) or the failure that ended it.
    void finish(std::exception_ptr failure = nullptr);
    // Tells the producer to give up; wakes it if it waits for room.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

signals:
    // New bytes after the consumer had found none, or the end; sent from the producer's thread.
    void data_ready();

protected:
    // Runs decode_file(path, start_ms) on a thread of the stream's own, for the first file
    // and then for every follower; what it throws ends the stream as a failure (a follower
    // that failed before its first byte ends it cleanly: it is then played on its own and
    // fails there, named). The last step of a decoding stream's constructor.
    void start_producer(QString path,
                        std::function<void(const QString& path, qint64 start_ms)> decode_file);
    // Cancels the producer and waits for its thread: the first step of a decoding stream's
    // destructor, before the members the producer uses are gone.
    void stop_producer();

private:
    struct Segment {
        QString path;
        double gain = 1.0;
        qint64 start = -1; // bytes from the stream's start
    };

    // Waits until a follower is queued (gives its segment) or the ring has run dry (gives -1:
    // the stream ends, and no follower is taken after that).
    int take_follower(QString& path);
    void apply_gains(char* out, qint64 n, qint64 from) const;

    std::unique_ptr<QThread> producer_;
    const qint64 start_ms_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<char> ring_;
    qint64 head_ = 0; // next byte to read
    qint64 size_ = 0; // bytes held
    bool finished_ = false;
    bool starved_ = true; // the consumer found nothing on its last look
    std::exception_ptr failure_;
    std::vector<Segment> segments_{Segment{QString(), 1.0, 0}};
    int pending_ = -1;    // a queued follower the producer has not begun
    int producing_ = 0;   // the segment being decoded
    bool closed_ = false; // no follower is taken any more
    qint64 written_ = 0;  // bytes written so far
    std::atomic<bool> cancelled_{false};
    std::atomic<qint64> bytes_read_{0};
};
