#pragma once

#include <QtGlobal>

// Milliseconds on a clock that never goes back; the player's position estimate reads it.
class Clock {
public:
    virtual ~Clock() = default;

    virtual qint64 now_ms() const = 0;
};
