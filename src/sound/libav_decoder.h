#pragma once

#include "audio/audio_decoder.h"

// Decodes with the FFmpeg libraries in this process, on a thread of its own per stream, to
// 16-bit stereo at 44100 Hz. Play starts without the cost of starting a program, and a seek
// opens the file again at the new position. The stream's ring bounds what is held.
class LibavDecoder : public AudioDecoder {
public:
    // Nothing is run: the libraries decode.
    void set_executable(const QString& program) override { Q_UNUSED(program); }

    qint64 length_ms(const QString& absolute_path) override;
    std::shared_ptr<PcmStream> open(const QString& absolute_path, qint64 start_ms) override;

    // Ring size of the streams this decoder opens (benchmarks and tests vary it).
    qint64 capacity = PcmStream::DEFAULT_CAPACITY;
};
