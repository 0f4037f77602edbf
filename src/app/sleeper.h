#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Back-off waits go through this so tests can check a schedule without waiting it out.
using Sleeper = std::function<void(double seconds)>;

inline Sleeper real_sleeper() {
    return
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
}
