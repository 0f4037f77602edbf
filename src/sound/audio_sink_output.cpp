/*
 * Looks up the default output afresh for each play, checks that it takes the stream's fixed
 * format, and hands both to a playback that pulls from the stream.
 */
#include "sound/audio_sink_output.h"

#include "sound/audio_sink_playback.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QMediaDevices>
#include <stdexcept>

std::unique_ptr<PlaybackHandle> AudioSinkOutput::play(std::shared_ptr<PcmStream> stream) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        throw std::runtime_error("No audio output device is available.");
    }
    QAudioFormat format;
    format.setSampleRate(PcmStream::SAMPLE_RATE);
    format.setChannelCount(PcmStream::CHANNELS);
    format.setSampleFormat(QAudioFormat::Int16);
    // The sink is given the stream's bytes in this format, so a device that does not take it is
    // refused before any playback is built.
    if (!device.isFormatSupported(format)) {
        throw std::runtime_error(
            QStringLiteral("The audio output \"%1\" cannot play 16-bit stereo sound at %2 Hz.")
                .arg(device.description(), QString::number(PcmStream::SAMPLE_RATE))
                .toStdString());
    }
    return std::make_unique<AudioSinkPlayback>(device, format, std::move(stream));
}
