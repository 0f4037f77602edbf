#pragma once

#include "audio/pcm_stream.h"
#include "audio/playback_handle.h"

#include <memory>

// Plays streams on the sound device. Failing to start is an exception with a message for the
// user. The playback reads the stream as its bytes arrive and lets go of it when stopped.
class PcmOutput {
public:
    virtual ~PcmOutput() = default;

    virtual std::unique_ptr<PlaybackHandle> play(std::shared_ptr<PcmStream> stream) = 0;
};
