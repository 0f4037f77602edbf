#pragma once

#include "audio/audio_decoder.h"

#include <QMap>
#include <stdexcept>

// Gives silent segments of a scripted length per path; unknown paths fail like a bad file.
class FakeDecoder : public AudioDecoder {
public:
    QMap<QString, qint64> lengths_ms;
    QString executable;
    int decodes = 0;

    void set_executable(const QString& program) override { executable = program; }

    PcmSegment decode(const QString& absolute_path) override {
        ++decodes;
        if (!lengths_ms.contains(absolute_path)) {
            throw std::runtime_error(("cannot decode " + absolute_path).toStdString());
        }
        // Rounded up, so that the segment holds the whole number of ms asked for.
        const qint64 frames =
            (lengths_ms.value(absolute_path) * PcmSegment::SAMPLE_RATE + 999) / 1000;
        return PcmSegment(QByteArray(frames * PcmSegment::BYTES_PER_FRAME, '\0'));
    }
};
