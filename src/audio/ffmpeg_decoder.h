#pragma once

#include "audio/audio_decoder.h"

#include <QStringList>

// Decodes with the FFmpeg executable: the whole file to 16-bit stereo at 44100 Hz, read from
// its standard output. Runs synchronously.
class FfmpegDecoder : public AudioDecoder {
public:
    explicit FfmpegDecoder(QString program = QStringLiteral("ffmpeg"));

    void set_executable(const QString& program) override;
    const QString& executable() const { return program_; }

    PcmSegment decode(const QString& absolute_path) override;

    // The argument list for one file; the "file:" prefix makes names with ':' or a leading '-'
    // read as files.
    static QStringList arguments(const QString& absolute_path);

private:
    QString program_;
};
