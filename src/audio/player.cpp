/*
 * Plays one track at a time and lets a queued next track follow in the same stream without a gap.
 * play() opens a stream at pos_, hands it to the output and queues the follower. From then on the
 * position is pos_ plus the clock time since start_ts_, and a timer calls tick() to report it,
 * notice the join and detect the end. Pausing and stopping release the stream, so playing again
 * always decodes anew from pos_.
 */
#include "audio/player.h"

#include "app/ffmpeg_locator.h"

#include <algorithm>

Player::Player(std::unique_ptr<AudioDecoder> decoder, std::unique_ptr<PcmOutput> output,
               std::unique_ptr<Clock> clock, QObject* parent)
    : QObject(parent), decoder_(std::move(decoder)), output_(std::move(output)),
      clock_(std::move(clock)), ffmpeg(ffmpeg_guess_path()) {
    timer_.setInterval(TICK_MS);
    connect(&timer_, &QTimer::timeout, this, &Player::tick);
    decoder_->set_executable(ffmpeg);
}

Player::~Player() {
    // The playback reads the stream: it goes first.
    play_obj.reset();
    stream_.reset();
}

qint64 Player::elapsed_ms() const {
    return std::max<qint64>(0, clock_->now_ms() - start_ts_);
}

qint64 Player::position_ms_now() const {
    if (play_obj && !paused_) {
        return std::min(pos_ + elapsed_ms(), duration_);
    }
    return pos_;
}

void Player::load(const QString& absolute_path) {
    stop();
    // Asked for before any field changes: if it throws, playback has stopped but the former track
    // stays loaded.
    const qint64 length = decoder_->length_ms(absolute_path);
    path_ = absolute_path;
    duration_ = length;
    pos_ = 0;
    next_path_.clear();
    next_duration_ = 0;
    emit state_changed(QStringLiteral("stopped"));
    emit position_ms(0);
}

void Player::play() {
    if (!track_loaded()) {
        return;
    }
    stop();
    // Decoding starts at the position; the output takes the samples as they come.
    std::shared_ptr<PcmStream> stream = decoder_->open(path_, pos_);
    // Before the output reads its first bytes.
    stream->set_segment_gain(0, gain_of(path_));
    play_obj = output_->play(stream);
    // Stored only once the output has started; if play() throws there, no stream is left behind.
    // queue_next() needs it set.
    stream_ = std::move(stream);
    segment_ = 0;
    queue_next();
    play_obj->set_volume(volume_);
    start_ts_ = clock_->now_ms();
    stream_ts_ = start_ts_;
    paused_ = false;
    emit state_changed(QStringLiteral("playing"));
    timer_.start(TICK_MS);
}

void Player::pause() {
    if (!play_obj || paused_) {
        return;
    }
    // A join since the last tick must be taken first, or the position would be worked out against
    // the track that has already ended.
    follow_join();
    pos_ = std::min(pos_ + elapsed_ms(), duration_);
    paused_ = true;
    timer_.stop();
    play_obj->stop();
    stream_.reset();
    emit state_changed(QStringLiteral("paused"));
}

void Player::seek(qint64 pos_ms) {
    pos_ = std::clamp<qint64>(pos_ms, 0, duration_);
    if (play_obj) {
        play();
    }
}

void Player::stop() {
    // Taken out first, so that nothing run meanwhile finds a half-stopped playback.
    const std::unique_ptr<PlaybackHandle> handle = std::move(play_obj);
    const std::shared_ptr<PcmStream> stream = std::move(stream_);
    // The index belongs to the stream being released. next_path_ stays, so the next play() can
    // queue the same file again.
    next_segment_ = -1;
    timer_.stop();
    if (handle) {
        handle->stop();
    }
    if (track_loaded()) {
        emit state_changed(QStringLiteral("stopped"));
    }
}

void Player::set_volume(double linear) {
    volume_ = std::clamp(linear, 0.0, 1.0);
    if (play_obj && !paused_) {
        play_obj->set_volume(volume_);
    }
}

void Player::set_next(const QString& absolute_path) {
    QString path = absolute_path;
    qint64 length = 0;
    if (!path.isEmpty()) {
        try {
            length = decoder_->length_ms(path);
        } catch (const std::exception&) {
        }
        // A file whose length cannot be read, or is not positive, counts as no next track.
        if (length <= 0) {
            path.clear();
        }
    }
    // True once the producer has reached the follower; its samples may then be in the ring, where
    // queue_follower() can no longer replace them.
    const bool begun =
        stream_ && next_segment_ >= 0 && stream_->producing_segment() >= next_segment_;
    if (begun && path == next_path_) {
        return;
    }
    next_path_ = path;
    next_duration_ = length;
    if (begun) {
        // The old next track is already being decoded behind this one: playing on from here
        // takes the new one.
        seek(position_ms_now());
        return;
    }
    queue_next();
}

void Player::set_replay_gain(ReplayGain::Mode mode) {
    replay_gain_ = mode;
    if (stream_) {
        stream_->set_segment_gain(segment_, gain_of(path_));
        if (next_segment_ >= 0) {
            stream_->set_segment_gain(next_segment_, gain_of(next_path_));
        }
    }
}

double Player::gain_of(const QString& absolute_path) const {
    if (replay_gain_ == ReplayGain::Mode::Off) {
        return 1.0;
    }
    return ReplayGain::factor(ReplayGainTags::read(absolute_path), replay_gain_);
}

void Player::queue_next() {
    if (!stream_) {
        next_segment_ = -1;
        return;
    }
    if (next_path_.isEmpty()) {
        if (next_segment_ >= 0) {
            stream_->queue_follower(QString());
        }
        next_segment_ = -1;
        return;
    }
    // This is -1 when the stream has already closed; no join happens then, and the track simply
    // plays to its end.
    next_segment_ = stream_->queue_follower(next_path_, gain_of(next_path_));
}

bool Player::follow_join() {
    if (!stream_ || next_segment_ < 0) {
        return false;
    }
    const qint64 at = stream_->segment_start(next_segment_);
    // Bytes read are not yet bytes heard, since the output takes them ahead of time. So the join
    // needs both: the follower's first byte reached by the reader, and enough clock time passed
    // since the stream began.
    if (at < 0 || stream_->bytes_read() < at) {
        return false;
    }
    // A follower starting at byte 1764000 lies 441000 frames in, so it joins after 10000 ms. This
    // counts from the start of the stream, not of the track, which is why stream_ts_ stays put
    // across joins.
    const qint64 join_ms = at / PcmStream::BYTES_PER_FRAME * 1000 / PcmStream::SAMPLE_RATE;
    if (clock_->now_ms() - stream_ts_ < join_ms) {
        return false;
    }
    path_ = next_path_;
    duration_ = next_duration_;
    pos_ = 0;
    // Uses the moment of the join, not of this call, so a late tick does not shorten the new
    // track's position.
    start_ts_ = stream_ts_ + join_ms;
    segment_ = next_segment_;
    next_path_.clear();
    next_duration_ = 0;
    next_segment_ = -1;
    // Sent after the fields describe the new track, so a handler may call set_next() at once.
    emit moved_to_next(path_);
    return true;
}

void Player::tick() {
    if (!play_obj || paused_) {
        return;
    }
    // The position of the track that sounds now: a short one may have passed in one tick.
    while (follow_join()) {
    }
    emit position_ms(std::min(pos_ + elapsed_ms(), duration_));
    if (!play_obj->is_playing()) {
        // Fetched before stop(), which lets go of the stream holding it.
        const std::exception_ptr failure = stream_ ? stream_->failure() : nullptr;
        stop();
        pos_ = 0;
        emit position_ms(0);
        if (failure) {
            // The closing signal comes last, when the player is already stopped at 0, so a handler
            // can load and play another track.
            emit playback_failed(failure);
        } else {
            emit track_finished();
        }
    }
}
