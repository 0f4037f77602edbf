#pragma once

#include "audio/pcm_stream_device.h"
#include "audio/playback_handle.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <memory>

class QAudioSink;

// One stream playing through a QAudioSink that pulls from it as its bytes arrive. Starting
// throws when the device cannot be opened.
class AudioSinkPlayback : public PlaybackHandle {
public:
    AudioSinkPlayback(const QAudioDevice& device, const QAudioFormat& format,
                      std::shared_ptr<PcmStream> stream);
    ~AudioSinkPlayback() override;

    void stop() override;
    bool is_playing() const override;
    void set_volume(double linear) override;

private:
    // The sink reads the source: it is declared after it so that it goes first.
    std::unique_ptr<PcmStreamDevice> source_;
    std::unique_ptr<QAudioSink> sink_;
    bool stopped_ = false;
    // When the sink was first seen idle at the stream's end (its own buffer may still sound).
    mutable QElapsedTimer idle_at_end_;
};
