#pragma once

#include "audio/pcm_segment.h"
#include "audio/playback_handle.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QBuffer>
#include <memory>

class QAudioSink;

// One segment playing through a QAudioSink that pulls from a read-only buffer over the
// segment's shared bytes. Starting throws when the device cannot be opened.
class AudioSinkPlayback : public PlaybackHandle {
public:
    AudioSinkPlayback(const QAudioDevice& device, const QAudioFormat& format,
                      const PcmSegment& segment);
    ~AudioSinkPlayback() override;

    void stop() override;
    bool is_playing() const override;

private:
    QBuffer source_;
    std::unique_ptr<QAudioSink> sink_;
    bool stopped_ = false;
};
