#include "ui/transport_controller.h"

#include "app/app_context.h"
#include "app/diagnostics.h"
#include "audio/player.h"
#include "ui/prompts.h"

#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <algorithm>

TransportController::TransportController(Player& player, QSlider& slider, QStatusBar& status_bar,
                                         Prompts& prompts, AppContext& ctx, QWidget* window)
    : QObject(window), player_(player), slider_(slider), status_bar_(status_bar), prompts_(prompts),
      ctx_(ctx), window_(window) {
    connect(&slider_, &QSlider::sliderPressed, this, &TransportController::_on_slider_pressed);
    connect(&slider_, &QSlider::sliderReleased, this, &TransportController::_seek_slider);
    connect(&player_, &Player::position_ms, this, &TransportController::_on_player_pos);
    connect(&player_, &Player::state_changed, this, &TransportController::_on_player_state);
}

void TransportController::_play_path(const QString& stored_path) {
    std::exception_ptr failure;
    QString message = QStringLiteral("Unknown failure.");
    try {
        const QString path = ctx_._to_abs(stored_path);
        in_step(QStringLiteral("Playback"), QStringLiteral("decoding %1").arg(path),
                [&] { player_.load(path); });
        in_step(QStringLiteral("Playback"), QStringLiteral("starting the sound output"),
                [&] { player_.play(); });
        return;
    } catch (const std::exception& e) {
        failure = std::current_exception();
        message = failure_message(e);
    } catch (...) {
        failure = std::current_exception();
    }
    ctx_._log_error(QStringLiteral("PLAYBACK"),
                    stored_path + QLatin1Char('\n') + full_diagnostic_text(failure));
    prompts_.critical(window_, QStringLiteral("Playback Error"), message);
}

void TransportController::_on_slider_pressed() {
    _slider_user_drag = true;
}

void TransportController::_seek_slider() {
    _slider_user_drag = false;
    const qint64 d = player_.duration_ms();
    if (d <= 0) {
        return;
    }
    const int m = std::max(1, slider_.maximum());
    player_.seek(qint64(slider_.value()) * d / m);
}

void TransportController::_on_player_pos(qint64 ms) {
    const qint64 d = player_.duration_ms() == 0 ? 1 : player_.duration_ms();
    if (_slider_user_drag) {
        return;
    }
    // Moving the slider here is not the user's doing.
    const QSignalBlocker block(&slider_);
    slider_.setValue(int(ms * slider_.maximum() / d));
}

void TransportController::_on_player_state(const QString& state) {
    status_bar_.showMessage(QStringLiteral("Player: %1").arg(state));
}
