#pragma once

#include "audio/pcm_segment.h"

#include <QString>

// Turns a whole audio file into PCM. Failures are exceptions with a message for the user.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    // The program the decoder runs.
    virtual void set_executable(const QString& program) = 0;
    virtual PcmSegment decode(const QString& absolute_path) = 0;
};
