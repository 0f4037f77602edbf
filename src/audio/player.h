#pragma once

#include "audio/audio_decoder.h"
#include "audio/clock.h"
#include "audio/pcm_output.h"
#include "audio/pcm_segment.h"
#include "audio/playback_handle.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

// Plays one decoded track at a time with play, pause, stop and seek. The position is an
// estimate from the clock, sent every 200 ms while playing. Lives on the UI thread.
class Player : public QObject {
    Q_OBJECT

public:
    static constexpr int TICK_MS = 200;

    Player(std::unique_ptr<AudioDecoder> decoder, std::unique_ptr<PcmOutput> output,
           std::unique_ptr<Clock> clock, QObject* parent = nullptr);
    ~Player() override;

    // Decodes the whole file; a failure passes to the caller and keeps the previous track.
    void load(const QString& absolute_path);
    void play();
    void pause();
    void stop();
    void seek(qint64 pos_ms);
    void _tick();

    qint64 duration_ms() const { return _duration; }
    qint64 resume_position_ms() const { return _pos; }
    bool is_paused() const { return _paused; }
    bool has_playback() const { return play_obj != nullptr; }
    bool timer_active() const { return _timer.isActive(); }
    const QString& ffmpeg_path() const { return ffmpeg; }

signals:
    void state_changed(const QString& state);
    void position_ms(qint64 ms);

private:
    bool _has_segment() const { return seg.has_value() && _duration > 0; }
    qint64 _elapsed_ms() const;

    std::unique_ptr<AudioDecoder> decoder_;
    std::unique_ptr<PcmOutput> output_;
    std::unique_ptr<Clock> clock_;

    std::optional<PcmSegment> seg;
    std::unique_ptr<PlaybackHandle> play_obj;
    bool _paused = false;
    qint64 _pos = 0;
    qint64 _duration = 0;
    qint64 _start_ts = 0;
    QTimer _timer;
    QString ffmpeg;
};
