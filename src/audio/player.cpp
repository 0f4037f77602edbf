#include "audio/player.h"

#include "app/ffmpeg_locator.h"

#include <algorithm>

Player::Player(std::unique_ptr<AudioDecoder> decoder, std::unique_ptr<PcmOutput> output,
               std::unique_ptr<Clock> clock, QObject* parent)
    : QObject(parent), decoder_(std::move(decoder)), output_(std::move(output)),
      clock_(std::move(clock)), ffmpeg(ffmpeg_guess_path()) {
    _timer.setInterval(TICK_MS);
    connect(&_timer, &QTimer::timeout, this, &Player::_tick);
    decoder_->set_executable(ffmpeg);
}

Player::~Player() {
    // The playback reads the stream: it goes first.
    play_obj.reset();
    _stream.reset();
}

qint64 Player::_elapsed_ms() const {
    return std::max<qint64>(0, clock_->now_ms() - _start_ts);
}

qint64 Player::position_ms_now() const {
    if (play_obj && !_paused) {
        return std::min(_pos + _elapsed_ms(), _duration);
    }
    return _pos;
}

void Player::load(const QString& absolute_path) {
    stop();
    const qint64 length = decoder_->length_ms(absolute_path);
    _path = absolute_path;
    _duration = length;
    _pos = 0;
    _next_path.clear();
    _next_duration = 0;
    emit state_changed(QStringLiteral("stopped"));
    emit position_ms(0);
}

void Player::play() {
    if (!_has_track()) {
        return;
    }
    stop();
    // Decoding starts at the position; the output takes the samples as they come.
    std::shared_ptr<PcmStream> stream = decoder_->open(_path, _pos);
    // Before the output reads its first bytes.
    stream->set_segment_gain(0, _gain_of(_path));
    play_obj = output_->play(stream);
    _stream = std::move(stream);
    _segment = 0;
    _queue_next();
    play_obj->set_volume(_volume);
    _start_ts = clock_->now_ms();
    _stream_ts = _start_ts;
    _paused = false;
    emit state_changed(QStringLiteral("playing"));
    _timer.start(TICK_MS);
}

void Player::pause() {
    if (!play_obj || _paused) {
        return;
    }
    _follow_join();
    _pos = std::min(_pos + _elapsed_ms(), _duration);
    _paused = true;
    _timer.stop();
    play_obj->stop();
    _stream.reset();
    emit state_changed(QStringLiteral("paused"));
}

void Player::seek(qint64 pos_ms) {
    _pos = std::clamp<qint64>(pos_ms, 0, _duration);
    if (play_obj) {
        play();
    }
}

void Player::stop() {
    // Taken out first, so that nothing run meanwhile finds a half-stopped playback.
    const std::unique_ptr<PlaybackHandle> handle = std::move(play_obj);
    const std::shared_ptr<PcmStream> stream = std::move(_stream);
    _next_segment = -1;
    _timer.stop();
    if (handle) {
        handle->stop();
    }
    if (_has_track()) {
        emit state_changed(QStringLiteral("stopped"));
    }
}

void Player::set_volume(double linear) {
    _volume = std::clamp(linear, 0.0, 1.0);
    if (play_obj && !_paused) {
        play_obj->set_volume(_volume);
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
        if (length <= 0) {
            path.clear();
        }
    }
    const bool begun =
        _stream && _next_segment >= 0 && _stream->producing_segment() >= _next_segment;
    if (begun && path == _next_path) {
        return;
    }
    _next_path = path;
    _next_duration = length;
    if (begun) {
        // The old next track is already being decoded behind this one: playing on from here
        // takes the new one.
        seek(position_ms_now());
        return;
    }
    _queue_next();
}

void Player::set_replay_gain(ReplayGain::Mode mode) {
    _replay_gain = mode;
    if (_stream) {
        _stream->set_segment_gain(_segment, _gain_of(_path));
        if (_next_segment >= 0) {
            _stream->set_segment_gain(_next_segment, _gain_of(_next_path));
        }
    }
}

double Player::_gain_of(const QString& absolute_path) const {
    if (_replay_gain == ReplayGain::Mode::Off) {
        return 1.0;
    }
    return ReplayGain::factor(ReplayGainTags::read(absolute_path), _replay_gain);
}

void Player::_queue_next() {
    if (!_stream) {
        _next_segment = -1;
        return;
    }
    if (_next_path.isEmpty()) {
        if (_next_segment >= 0) {
            _stream->queue_follower(QString());
        }
        _next_segment = -1;
        return;
    }
    _next_segment = _stream->queue_follower(_next_path, _gain_of(_next_path));
}

bool Player::_follow_join() {
    if (!_stream || _next_segment < 0) {
        return false;
    }
    const qint64 at = _stream->segment_start(_next_segment);
    if (at < 0 || _stream->bytes_read() < at) {
        return false;
    }
    const qint64 join_ms = at / PcmStream::BYTES_PER_FRAME * 1000 / PcmStream::SAMPLE_RATE;
    if (clock_->now_ms() - _stream_ts < join_ms) {
        return false;
    }
    _path = _next_path;
    _duration = _next_duration;
    _pos = 0;
    _start_ts = _stream_ts + join_ms;
    _segment = _next_segment;
    _next_path.clear();
    _next_duration = 0;
    _next_segment = -1;
    emit moved_to_next(_path);
    return true;
}

void Player::_tick() {
    if (!play_obj || _paused) {
        return;
    }
    // The position of the track that sounds now: a short one may have passed in one tick.
    while (_follow_join()) {
    }
    emit position_ms(std::min(_pos + _elapsed_ms(), _duration));
    if (!play_obj->is_playing()) {
        const std::exception_ptr failure = _stream ? _stream->failure() : nullptr;
        stop();
        _pos = 0;
        emit position_ms(0);
        if (failure) {
            emit playback_failed(failure);
        } else {
            emit track_finished();
        }
    }
}
