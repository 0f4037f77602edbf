#pragma once

#include "audio/pcm_segment.h"
#include "audio/playback_handle.h"

#include <memory>

// Plays segments on the sound device. Failing to start is an exception with a message for the
// user; the segment's bytes are shared, never copied.
class PcmOutput {
public:
    virtual ~PcmOutput() = default;

    virtual std::unique_ptr<PlaybackHandle> play(const PcmSegment& segment) = 0;
};
