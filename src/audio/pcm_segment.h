#pragma once

#include <QByteArray>
#include <QtGlobal>

// Decoded audio: interleaved signed 16-bit PCM. A cut shares the decoded bytes and only moves
// its start, so playing from a position never copies the track.
class PcmSegment {
public:
    static constexpr int SAMPLE_RATE = 44100;
    static constexpr int CHANNELS = 2;
    static constexpr int BYTES_PER_FRAME = CHANNELS * 2;

    PcmSegment() = default;
    explicit PcmSegment(QByteArray pcm);

    // Whole milliseconds of audio from this segment's start to its end.
    qint64 length_ms() const;

    // The audio from ms (clamped to the segment) to the end, sharing the same bytes.
    PcmSegment cut_from(qint64 ms) const;

    // The decoded bytes of the whole track and where this segment starts in them.
    const QByteArray& buffer() const { return pcm_; }
    qint64 offset_bytes() const { return offset_; }
    // Bytes from this segment's start to the end of its last whole frame.
    qint64 size_bytes() const;

private:
    qint64 frame_count() const;

    QByteArray pcm_;
    qint64 offset_ = 0;
};
