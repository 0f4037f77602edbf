#pragma once

#include "audio/pcm_stream.h"

#include <QString>
#include <memory>

// Turns an audio file into PCM, progressively. Failures are exceptions with a message for the
// user: at once for what can be known before decoding, later through the stream's failure().
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    // The program the decoder runs.
    virtual void set_executable(const QString& program) = 0;
    // The track's length in whole milliseconds as its tags and container give it, without
    // decoding it. Throws for a missing file or one with no audio.
    virtual qint64 length_ms(const QString& absolute_path) = 0;
    // Starts decoding from start_ms in the background and gives the stream it fills.
    virtual std::shared_ptr<PcmStream> open(const QString& absolute_path, qint64 start_ms) = 0;
};
