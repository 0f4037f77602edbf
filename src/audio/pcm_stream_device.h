#pragma once

#include "audio/pcm_stream.h"

#include <QIODevice>
#include <memory>

// A stream as a sequential read-only device for a pulling sound output. Reading never waits:
// a late decoder gives 0 bytes, and readyRead follows when bytes arrive so the output pulls
// again.
class PcmStreamDevice : public QIODevice {
    Q_OBJECT

public:
    explicit PcmStreamDevice(std::shared_ptr<PcmStream> stream, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    const PcmStream& stream() const { return *stream_; }

protected:
    qint64 readData(char* data, qint64 max) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    std::shared_ptr<PcmStream> stream_;
};
