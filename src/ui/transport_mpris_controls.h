#pragma once

#include "desktop/mpris_player_controls.h"

class ActionRegistry;
class Player;
class QSlider;
class QWidget;
class TransportController;

// The desktop's media controls over the window's transport: they trigger the same registered
// actions as its buttons and keys ("player.play_pause", "player.pause", "player.stop",
// "player.next", "player.previous"), and show what the player and the volume control show.
class TransportMprisControls : public MprisPlayerControls {
    Q_OBJECT

public:
    // volume may be null: the player's own loudness is then shown and set.
    TransportMprisControls(ActionRegistry& actions, TransportController& transport, Player& player,
                           QWidget& window, QSlider* volume);
    // The stored track number of the track at a stored path, 0 when unknown.
    std::function<int(const QString& stored_path)> track_number_of;
    // The cover of the loaded track (an absolute path): set it for every track, empty when
    // none is known.
    void set_cover_path(const QString& path);

    MprisPlayerState state() const override;
    void play() override;
    void pause() override;
    void play_pause() override;
    void stop() override;
    void next() override;
    void previous() override;
    void seek(qint64 position_ms) override;
    void set_volume(double volume) override;
    // On: shuffled by track, or as the window's menu has it when it shuffles already (by
    // album); off: in order.
    void set_shuffle(bool on) override;
    void set_loop(MprisLoop loop) override;
    void raise() override;
    void quit() override;

private:
    void read_track();
    void trigger(const char* id);

    ActionRegistry& actions_;
    TransportController& transport_;
    Player& player_;
    QWidget& window_;
    QSlider* volume_;
    // The tags of the loaded track, read once when it loads.
    MprisTrack track_;
};
