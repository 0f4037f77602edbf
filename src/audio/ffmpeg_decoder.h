#pragma once

#include "audio/audio_decoder.h"

#include <QStringList>

// Decodes with the FFmpeg executable to 16-bit stereo at 44100 Hz, read from its standard
// output on a thread of its own as it comes. The stream's ring bounds what is held: when it is
// full the thread stops reading and the pipe holds ffmpeg up.
class FfmpegDecoder : public AudioDecoder {
public:
    explicit FfmpegDecoder(QString program = QStringLiteral("ffmpeg"));

    void set_executable(const QString& program) override;
    const QString& executable() const { return program_; }

    qint64 length_ms(const QString& absolute_path) override;
    std::shared_ptr<PcmStream> open(const QString& absolute_path, qint64 start_ms) override;

    // The argument list for one file from a position; the "file:" prefix makes names with ':'
    // or a leading '-' read as files, and -ss before -i seeks in the input.
    static QStringList arguments(const QString& absolute_path, qint64 start_ms = 0);

    // Ring size of the streams this decoder opens (benchmarks and tests vary it).
    qint64 capacity = PcmStream::DEFAULT_CAPACITY;

private:
    QString program_;
};
