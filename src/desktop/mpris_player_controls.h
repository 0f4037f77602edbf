#pragma once

#include "desktop/mpris_player_state.h"

#include <QObject>

// What the desktop's media controls may do with the player, and what they see of it. The window
// implements it over the same actions its buttons and keys use.
class MprisPlayerControls : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual MprisPlayerState state() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void play_pause() = 0;
    virtual void stop() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    // Moves within the loaded track; position_ms is within its length.
    virtual void seek(qint64 position_ms) = 0;
    // volume from 0 to 1.
    virtual void set_volume(double volume) = 0;
    virtual void set_shuffle(bool on) = 0;
    virtual void set_loop(MprisLoop loop) = 0;
    // Brings the window to the front.
    virtual void raise() = 0;
    // Closes the window as the user would.
    virtual void quit() = 0;

signals:
    // Something in state() changed, other than the position moving on as it plays.
    void changed();
    // The position jumped (a seek, or the track started again).
    void seeked(qint64 position_ms);
};
