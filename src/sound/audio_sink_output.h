#pragma once

#include "audio/pcm_output.h"

// Plays on the system's default audio output through Qt Multimedia.
class AudioSinkOutput : public PcmOutput {
public:
    std::unique_ptr<PlaybackHandle> play(std::shared_ptr<PcmStream> stream) override;
};
