/*
 * Ties SIGINT to a stop flag through a global pointer, since a signal handler is given nothing but
 * the signal number.
 */
#include "cli/interrupt_stop.h"

#include <csignal>

namespace {

std::atomic<std::atomic<bool>*> current_flag{nullptr};

void on_interrupt(int) {
    // Only async-signal-safe work here: lock-free atomics and signal().
    if (std::atomic<bool>* flag = current_flag.load()) {
        flag->store(true);
    }
    std::signal(SIGINT, SIG_DFL);
}

} // namespace

InterruptStop::InterruptStop() {
    static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
    // Set before the handler is installed, and cleared only after it is taken out, so the handler
    // finds its flag.
    current_flag.store(source_.flag());
    previous_ = std::signal(SIGINT, on_interrupt);
}

InterruptStop::~InterruptStop() {
    // SIG_ERR is not a handler that can be put back, so the default takes its place.
    std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
    current_flag.store(nullptr);
}
