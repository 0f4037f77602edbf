#pragma once

#include "app/stop_token.h"

// While one lives, Ctrl+C (SIGINT) asks the running job to stop between files instead of
// ending the process mid-file; a second Ctrl+C ends the process as usual. One at a time.
class InterruptStop {
public:
    InterruptStop();
    ~InterruptStop();
    InterruptStop(const InterruptStop&) = delete;
    InterruptStop& operator=(const InterruptStop&) = delete;

    StopToken token() const { return source_.token(); }

private:
    StopSource source_;
    void (*previous_)(int) = nullptr;
};
