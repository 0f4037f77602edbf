#pragma once

#include "desktop/mpris_player_controls.h"

#include <functional>

class Player;
class QSlider;
class QWidget;
class TransportController;

// The desktop's media controls over the window's transport: the same calls its buttons and
// keys make, and what the player and the volume control show.
class TransportMprisControls : public MprisPlayerControls {
    Q_OBJECT

public:
    // volume may be null: the player's own loudness is then shown and set.
    TransportMprisControls(TransportController& transport, Player& player, QWidget& window,
                           QSlider* volume);

    // Play and Play/Pause with nothing loaded start what the window has selected, as the
    // keys do.
    std::function<void()> start_selection;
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
    void raise() override;
    void quit() override;

private:
    void read_track();

    TransportController& transport_;
    Player& player_;
    QWidget& window_;
    QSlider* volume_;
    // The tags of the loaded track, read once when it loads.
    MprisTrack track_;
};
