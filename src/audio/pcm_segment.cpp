/*
 * Measures and cuts decoded audio in whole frames, with every length counted from the segment's
 * own offset.
 */
#include "audio/pcm_segment.h"

#include <algorithm>

PcmSegment::PcmSegment(QByteArray pcm) : pcm_(std::move(pcm)) {}

qint64 PcmSegment::frame_count() const {
    return (pcm_.size() - offset_) / BYTES_PER_FRAME;
}

qint64 PcmSegment::size_bytes() const {
    return frame_count() * BYTES_PER_FRAME;
}

qint64 PcmSegment::length_ms() const {
    return frame_count() * 1000 / SAMPLE_RATE;
}

PcmSegment PcmSegment::cut_from(qint64 ms) const {
    // A cut at 1000 ms skips 44100 frames, 176400 bytes, counted from the present offset.
    const qint64 frames = std::clamp<qint64>(ms, 0, length_ms()) * SAMPLE_RATE / 1000;
    PcmSegment cut(*this);
    cut.offset_ = offset_ + std::min(frames, frame_count()) * BYTES_PER_FRAME;
    return cut;
}
