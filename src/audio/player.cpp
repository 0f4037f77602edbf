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
    play_obj = output_->play(stream);
    _stream = std::move(stream);
    play_obj->set_volume(_volume);
    _start_ts = clock_->now_ms();
    _paused = false;
    emit state_changed(QStringLiteral("playing"));
    _timer.start(TICK_MS);
}

void Player::pause() {
    if (!play_obj || _paused) {
        return;
    }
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

void Player::_tick() {
    if (!play_obj || _paused) {
        return;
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
