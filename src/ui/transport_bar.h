#pragma once

#include <QAction>
#include <QPointer>
#include <QWidget>

class ActionRegistry;
class AppContext;
class CoverView;
class Player;
class Prompts;
class QLabel;
class QPushButton;
class QSlider;
class QStatusBar;
class TransportController;

// The player's row: "Player", the album cover and the now-playing text, Previous, Play, Pause,
// Stop, Next, the position and the volume (a press on either slider's groove moves it there).
// Registers the player's commands ("player.previous", "player.pause", "player.stop", "player.next",
// "player.play_pause") with the media keys; Play runs "player.play", which the library's selection
// area registers.
class TransportBar : public QWidget {
    Q_OBJECT

public:
    TransportBar(Player& player, AppContext& ctx, Prompts& prompts, QStatusBar& status_bar,
                 ActionRegistry& actions, QWidget* parent = nullptr);

    TransportController& controller() const { return *controller_; }
    QPushButton* previous_button() const { return previous_; }
    QPushButton* play_button() const { return play_; }
    QPushButton* pause_button() const { return pause_; }
    QPushButton* stop_button() const { return stop_; }
    QPushButton* next_button() const { return next_; }
    QSlider* position_slider() const { return position_; }
    QSlider* volume_slider() const { return volume_; }
    QLabel* now_playing_label() const { return now_playing_; }
    CoverView* cover_view() const { return cover_; }

    // Pauses what plays or resumes the loaded track; with nothing loaded, asks for a start
    // (from_table: the key was pressed in the playlist table).
    void play_or_pause(bool from_table = false);

protected:
    void changeEvent(QEvent* event) override;

signals:
    // Play or pause was asked for with nothing loaded: the caller starts what is selected in
    // the playlist table (from_table, or while it has the focus) or else in the library.
    void start_requested(bool from_table);

private:
    void build();
    void register_actions(ActionRegistry& actions);
    // Icons in the colours of the palette now in use.
    void paint_icons();
    // Each command is enabled while it can do something: Pause while playing, Stop while
    // playing or paused, Previous with a track loaded, Next with an entry after it.
    void update_enabled();

    // The commands whose state follows the player's; the registry owns them.
    QPointer<QAction> previous_action_;
    QPointer<QAction> pause_action_;
    QPointer<QAction> stop_action_;
    QPointer<QAction> next_action_;
    Player& player_;
    TransportController* controller_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* play_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* next_ = nullptr;
    QSlider* position_ = nullptr;
    QSlider* volume_ = nullptr;
    QLabel* now_playing_ = nullptr;
    CoverView* cover_ = nullptr;
};
