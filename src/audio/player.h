#pragma once

#include "audio/audio_decoder.h"
#include "audio/clock.h"
#include "audio/pcm_output.h"
#include "audio/playback_handle.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <exception>
#include <memory>

// Plays one track at a time with play, pause, stop and seek. A track is decoded as it plays,
// from the position it is played from; its length comes from its tags. The position is an
// estimate from the clock, sent every 200 ms while playing. Lives on the UI thread.
class Player : public QObject {
    Q_OBJECT

public:
    static constexpr int TICK_MS = 200;

    Player(std::unique_ptr<AudioDecoder> decoder, std::unique_ptr<PcmOutput> output,
           std::unique_ptr<Clock> clock, QObject* parent = nullptr);
    ~Player() override;

    // Makes the file the loaded track, stopped at 0. Reads only its length: a failure passes to
    // the caller and keeps the previous track.
    void load(const QString& absolute_path);
    void play();
    void pause();
    void stop();
    void seek(qint64 pos_ms);
    void _tick();
    // Loudness from 0 to 1 (linear), kept for every later playback.
    void set_volume(double linear);

    qint64 duration_ms() const { return _duration; }
    qint64 resume_position_ms() const { return _pos; }
    // The position now: the clock's estimate while playing, else where play would start.
    qint64 position_ms_now() const;
    bool is_paused() const { return _paused; }
    bool is_playing() const { return play_obj != nullptr && !_paused; }
    bool has_track() const { return _has_track(); }
    bool has_playback() const { return play_obj != nullptr; }
    bool timer_active() const { return _timer.isActive(); }
    double volume() const { return _volume; }
    const QString& loaded_path() const { return _path; }
    // The stream of the running playback; nullptr when none.
    const PcmStream* stream() const { return _stream.get(); }
    const QString& ffmpeg_path() const { return ffmpeg; }

signals:
    void state_changed(const QString& state);
    void position_ms(qint64 ms);
    // The track has been played to its end (after "stopped" and the position 0).
    void track_finished();
    // Decoding failed while playing (after "stopped"); the failure says why.
    void playback_failed(std::exception_ptr failure);

private:
    bool _has_track() const { return !_path.isEmpty() && _duration > 0; }
    qint64 _elapsed_ms() const;

    std::unique_ptr<AudioDecoder> decoder_;
    std::unique_ptr<PcmOutput> output_;
    std::unique_ptr<Clock> clock_;

    QString _path;
    std::shared_ptr<PcmStream> _stream;
    std::unique_ptr<PlaybackHandle> play_obj;
    bool _paused = false;
    qint64 _pos = 0;
    qint64 _duration = 0;
    qint64 _start_ts = 0;
    double _volume = 1.0;
    QTimer _timer;
    QString ffmpeg;
};
