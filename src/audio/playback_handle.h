#pragma once

// One asynchronous playback of a segment.
class PlaybackHandle {
public:
    virtual ~PlaybackHandle() = default;

    virtual void stop() = 0;
    // False once the segment has been played to its end, after stop, or after a device failure.
    virtual bool is_playing() const = 0;
};
