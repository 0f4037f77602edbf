#include "audio/audio_sink_playback.h"

#include <QAudioSink>
#include <stdexcept>

AudioSinkPlayback::AudioSinkPlayback(const QAudioDevice& device, const QAudioFormat& format,
                                     const PcmSegment& segment) {
    // Assigning the byte array shares it; a read-only buffer never detaches it.
    source_.setData(segment.buffer());
    source_.open(QIODevice::ReadOnly);
    source_.seek(segment.offset_bytes());
    sink_ = std::make_unique<QAudioSink>(device, format);
    sink_->start(&source_);
    if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
        const int code = sink_->error();
        sink_.reset();
        throw std::runtime_error(
            QStringLiteral("The audio output \"%1\" could not be opened (error %2).")
                .arg(device.description(), QString::number(code))
                .toStdString());
    }
}

AudioSinkPlayback::~AudioSinkPlayback() {
    stop();
}

void AudioSinkPlayback::stop() {
    if (sink_ && !stopped_) {
        sink_->stop();
    }
    stopped_ = true;
}

bool AudioSinkPlayback::is_playing() const {
    if (stopped_ || !sink_) {
        return false;
    }
    switch (sink_->state()) {
    case QAudio::ActiveState:
        return true;
    case QAudio::IdleState:
        // Idle with bytes left is an underrun (the UI thread was busy); the sink resumes.
        return !source_.atEnd();
    default:
        return false;
    }
}
