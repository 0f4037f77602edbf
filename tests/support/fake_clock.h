#pragma once

#include "audio/clock.h"

// A clock the test moves by hand.
class FakeClock : public Clock {
public:
    qint64 now = 100000;

    qint64 now_ms() const override { return now; }
};
