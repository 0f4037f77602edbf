#pragma once

#include "audio/clock.h"

#include <QElapsedTimer>

// The monotonic clock of the machine.
class SteadyClock : public Clock {
public:
    SteadyClock();

    qint64 now_ms() const override;

private:
    QElapsedTimer timer_;
};
