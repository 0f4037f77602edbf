#include "sound/audio_sink_playback.h"

#include <QAudioSink>
#include <stdexcept>

namespace {

// How long the device may take to play out what it holds once the stream has ended, should it
// not report its progress.
constexpr qint64 DRAIN_LIMIT_MS = 3000;

} // namespace

AudioSinkPlayback::AudioSinkPlayback(const QAudioDevice& device, const QAudioFormat& format,
                                     std::shared_ptr<PcmStream> stream)
    : source_(std::make_unique<PcmStreamDevice>(std::move(stream))) {
    sink_ = std::make_unique<QAudioSink>(device, format);
    sink_->start(source_.get());
    if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
        const int code = sink_->error();
        sink_.reset();
        source_.reset();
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
    stopped_ = true;
    if (sink_) {
        sink_->stop();
        // Destroying a sink turns the event loop (Qt's PulseAudio backend does), which would
        // run the player's handlers in the middle of this stop: it goes once this is done.
        sink_.release()->deleteLater();
    }
    source_.reset();
}

bool AudioSinkPlayback::is_playing() const {
    if (stopped_ || !sink_) {
        return false;
    }
    switch (sink_->state()) {
    case QAudio::ActiveState:
        return true;
    case QAudio::IdleState: {
        // Idle before the end is a late decoder or a busy UI thread; the sink resumes when
        // bytes arrive.
        if (!source_->atEnd()) {
            return true;
        }
        // At the end the sink goes idle as soon as it has taken the last bytes: wait until
        // the device has played them.
        if (!idle_at_end_.isValid()) {
            idle_at_end_.start();
        }
        const qint64 handed_us = source_->stream().bytes_read() * 1000000 /
                                 (PcmStream::SAMPLE_RATE * PcmStream::BYTES_PER_FRAME);
        return sink_->processedUSecs() < handed_us && idle_at_end_.elapsed() < DRAIN_LIMIT_MS;
    }
    default:
        return false;
    }
}

void AudioSinkPlayback::set_volume(double linear) {
    if (sink_) {
        sink_->setVolume(linear);
    }
}
