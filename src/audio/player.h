#pragma once

#include "audio/audio_decoder.h"
#include "audio/clock.h"
#include "audio/pcm_output.h"
#include "audio/playback_handle.h"
#include "audio/replay_gain.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <exception>
#include <memory>

// Plays one track at a time with play, pause, stop and seek. A track is decoded as it plays,
// from the position it is played from; its length comes from its tags. The position is an
// estimate from the clock, sent every 200 ms while playing. Lives on the UI thread.
//
// A next track set with set_next is played on into without a break: it is decoded into the
// same stream before the loaded one ends, and once it sounds it becomes the loaded track
// (moved_to_next). Without one, play ends with the track as before.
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
    void tick();
    // Loudness from 0 to 1 (linear), kept for every later playback.
    void set_volume(double linear);
    // The track to play on into when the loaded one ends (empty: none). Kept until another
    // track is loaded or it has been moved to. One whose length cannot be read is not queued:
    // it is played on its own after the end, where its failure shows.
    void set_next(const QString& absolute_path);
    // How loud each track plays from its ReplayGain tags; from the next samples on.
    void set_replay_gain(ReplayGain::Mode mode);

    qint64 duration_ms() const { return duration_; }
    qint64 resume_position_ms() const { return pos_; }
    // The position now: the clock's estimate while playing, else where play would start.
    qint64 position_ms_now() const;
    bool is_paused() const { return paused_; }
    bool is_playing() const { return play_obj != nullptr && !paused_; }
    bool has_track() const { return track_loaded(); }
    bool has_playback() const { return play_obj != nullptr; }
    bool timer_active() const { return timer_.isActive(); }
    double volume() const { return volume_; }
    const QString& next_path() const { return next_path_; }
    ReplayGain::Mode replay_gain() const { return replay_gain_; }
    const QString& loaded_path() const { return path_; }
    // The stream of the running playback; nullptr when none.
    const PcmStream* stream() const { return stream_.get(); }
    const QString& ffmpeg_path() const { return ffmpeg; }

signals:
    void state_changed(const QString& state);
    void position_ms(qint64 ms);
    // The track has been played to its end (after "stopped" and the position 0).
    void track_finished();
    // The next track now sounds and is the loaded one, at position 0, still playing.
    void moved_to_next(const QString& absolute_path);
    // Decoding failed while playing (after "stopped"); the failure says why.
    void playback_failed(std::exception_ptr failure);

private:
    bool track_loaded() const { return !path_.isEmpty() && duration_ > 0; }
    qint64 elapsed_ms() const;
    // Offers the next track to the running stream.
    void queue_next();
    // Makes the next track the loaded one once the stream plays it; true if it did.
    bool follow_join();
    double gain_of(const QString& absolute_path) const;

    std::unique_ptr<AudioDecoder> decoder_;
    std::unique_ptr<PcmOutput> output_;
    std::unique_ptr<Clock> clock_;

    QString path_;
    std::shared_ptr<PcmStream> stream_;
    std::unique_ptr<PlaybackHandle> play_obj;
    bool paused_ = false;
    qint64 pos_ = 0;
    qint64 duration_ = 0;
    qint64 start_ts_ = 0;
    // When the stream's first byte was played; its later segments start after it.
    qint64 stream_ts_ = 0;
    int segment_ = 0;
    QString next_path_;
    qint64 next_duration_ = 0;
    // The next track's segment in the stream; -1 when it has none.
    int next_segment_ = -1;
    ReplayGain::Mode replay_gain_ = ReplayGain::Mode::Off;
    double volume_ = 1.0;
    QTimer timer_;
    QString ffmpeg;
};
