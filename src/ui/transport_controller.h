#pragma once

#include <QObject>
#include <QString>

class AppContext;
class Player;
class Prompts;
class QSlider;
class QStatusBar;
class QWidget;

// The transport row: starts tracks for the other areas, keeps the position slider in step with
// the player, seeks when the user lets go of the slider and shows the player's state.
class TransportController : public QObject {
    Q_OBJECT

public:
    TransportController(Player& player, QSlider& slider, QStatusBar& status_bar, Prompts& prompts,
                        AppContext& ctx, QWidget* window);

    // Plays the track at a stored path; a failure is logged and shown in a box.
    void _play_path(const QString& stored_path);

    void _on_slider_pressed();
    void _seek_slider();
    void _on_player_pos(qint64 ms);
    void _on_player_state(const QString& state);

    bool slider_user_drag() const { return _slider_user_drag; }

private:
    Player& player_;
    QSlider& slider_;
    QStatusBar& status_bar_;
    Prompts& prompts_;
    AppContext& ctx_;
    QWidget* window_;
    // True while the user holds the slider, so position updates do not pull it away.
    bool _slider_user_drag = false;
};
