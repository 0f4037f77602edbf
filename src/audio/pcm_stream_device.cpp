/*
 * Adapts a PcmStream to QIODevice: reads and queries go straight to the stream, and its data_ready
 * signal becomes readyRead.
 */
#include "audio/pcm_stream_device.h"

PcmStreamDevice::PcmStreamDevice(std::shared_ptr<PcmStream> stream, QObject* parent)
    : QIODevice(parent), stream_(std::move(stream)) {
    // The decoder's thread sends data_ready; readyRead goes out on this object's thread.
    connect(stream_.get(), &PcmStream::data_ready, this, &QIODevice::readyRead,
            Qt::QueuedConnection);
    // Unbuffered, so that QIODevice does not read ahead and push the stream's bytes_read() beyond
    // what the output took.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 PcmStreamDevice::bytesAvailable() const {
    return stream_->available() + QIODevice::bytesAvailable();
}

bool PcmStreamDevice::atEnd() const {
    return stream_->at_end();
}

qint64 PcmStreamDevice::readData(char* data, qint64 max) {
    return stream_->read(data, max);
}

qint64 PcmStreamDevice::writeData(const char*, qint64) {
    return -1;
}
