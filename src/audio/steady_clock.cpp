/*
 * Gives milliseconds since its construction, so readings of two instances do not compare.
 */
#include "audio/steady_clock.h"

SteadyClock::SteadyClock() {
    timer_.start();
}

qint64 SteadyClock::now_ms() const {
    return timer_.elapsed();
}
