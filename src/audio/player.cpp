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

Player::~Player() = default;

qint64 Player::_elapsed_ms() const {
    return std::max<qint64>(0, clock_->now_ms() - _start_ts);
}

void Player::load(const QString& absolute_path) {
    stop();
    PcmSegment decoded = decoder_->decode(absolute_path);
    seg = std::move(decoded);
    _duration = seg->length_ms();
    _pos = 0;
    emit state_changed(QStringLiteral("stopped"));
    emit position_ms(0);
}

void Player::play() {
    if (!_has_segment()) {
        return;
    }
    stop();
    play_obj = output_->play(seg->cut_from(_pos));
    _start_ts = clock_->now_ms();
    _paused = false;
    emit state_changed(QStringLiteral("playing"));
    _timer.start(TICK_MS);
}

void Player::pause() {
    if (!play_obj || _paused) {
        return;
    }
    play_obj->stop();
    _pos = std::min(_pos + _elapsed_ms(), _duration);
    _paused = true;
    emit state_changed(QStringLiteral("paused"));
    _timer.stop();
}

void Player::seek(qint64 pos_ms) {
    _pos = std::clamp<qint64>(pos_ms, 0, _duration);
    if (play_obj) {
        play();
    }
}

void Player::stop() {
    if (play_obj) {
        play_obj->stop();
        play_obj.reset();
    }
    _timer.stop();
    if (_has_segment()) {
        emit state_changed(QStringLiteral("stopped"));
    }
}

void Player::_tick() {
    if (!play_obj) {
        return;
    }
    emit position_ms(std::min(_pos + _elapsed_ms(), _duration));
    if (!play_obj->is_playing()) {
        stop();
        _pos = 0;
        emit position_ms(0);
    }
}
