#pragma once

#include "audio/audio_decoder.h"

#include <QList>
#include <QMap>
#include <stdexcept>

// Knows a scripted length per path; unknown paths fail like a bad file. Each open gives a stream
// that nothing fills: the test ends it or makes it fail.
class FakeDecoder : public AudioDecoder {
public:
    QMap<QString, qint64> lengths_ms;
    QString executable;
    // Every stream opened, with the file it decodes.
    struct Opened {
        QString path;
        std::shared_ptr<PcmStream> stream;
    };
    QList<Opened> opened;

    void set_executable(const QString& program) override { executable = program; }

    qint64 length_ms(const QString& absolute_path) override {
        if (!lengths_ms.contains(absolute_path)) {
            throw std::runtime_error(("cannot decode " + absolute_path).toStdString());
        }
        return lengths_ms.value(absolute_path);
    }

    std::shared_ptr<PcmStream> open(const QString& absolute_path, qint64 start_ms) override {
        auto stream = std::make_shared<PcmStream>(start_ms, 4096);
        opened << Opened{absolute_path, stream};
        return stream;
    }

    // The latest stream's decoder fails with this message.
    void fail_current(const std::string& message) {
        opened.last().stream->finish(std::make_exception_ptr(std::runtime_error(message)));
    }
};
