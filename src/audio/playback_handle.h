#pragma once

// One asynchronous playback of a stream.
class PlaybackHandle {
public:
    virtual ~PlaybackHandle() = default;

    // Silences the playback and lets go of its stream (which stops its decoding).
    virtual void stop() = 0;
    // False once the stream has been played to its end, after stop, or after a device failure.
    // A stream that is late (the decoder still starting) still counts as playing.
    virtual bool is_playing() const = 0;
    // Loudness from 0 (silent) to 1 (as decoded), on a linear scale.
    virtual void set_volume(double linear) = 0;
};
