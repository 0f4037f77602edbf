#pragma once

#include "app/sleeper.h"
#include "app/stop_token.h"
#include "audio/hopeless_corrupt.h"
#include "audio/tag_writer_failure.h"
#include "fileops/write_failure.h"

#include <algorithm>

// Runs op until it succeeds, waiting first_delay, then twice as long each time (at most 8 s)
// between attempts. An untaggable file and a write that waiting cannot mend (full disk,
// read-only drive, no permission) are never retried, nor is a tag writer that cannot be started
// or a stop;
// the last failure passes on.
template <class Op>
auto retry(Op&& op, const Sleeper& sleep, int attempts = 6, double first_delay = 0.5)
    -> decltype(op()) {
    double delay = first_delay;
    for (int attempt = 1;; ++attempt) {
        try {
            return op();
        } catch (const HopelessCorrupt&) {
            throw;
        } catch (const PermanentWriteError&) {
            throw;
        } catch (const TagWriterUnavailable&) {
            throw;
        } catch (const StoppedMidFile&) {
            throw;
        } catch (...) {
            if (attempt >= attempts) {
                throw;
            }
        }
        sleep(delay);
        delay = std::min(delay * 2.0, 8.0);
    }
}
