// SPDX-License-Identifier: GPL-3.0-or-later
// What a driver tells the window about itself beyond the interface's
// answers: whether it reaches its source, and what was lost since capture
// started. The window reads it whenever it likes (a timer, a tooltip);
// `events` tells it when the state changed, so that it can say so once (a
// line on stderr, a caption).
//
// Threads: future(kFutureGetDriverStatus, &status) on the window thread, like
// every other driver method; it never blocks.
#pragma once

#include <cstdint>

#include "capture/driver_interface.h"

namespace echolad {

// future() selector: opt points to a DriverSourceReport the driver fills; the
// answer is ASE_SUCCESS.
inline constexpr int32_t kFutureGetDriverStatus = 0x45434C03;

enum DriverState : int32_t {
    kDriverReady = 0,        // the source answers
    kDriverWaiting = 1,      // no source since the driver was opened: it waits for one
    kDriverSourceGone = 2,   // the source went away: the driver tries to reach it again
    kDriverRateChanged = 3,  // the source came back at another rate: the host was asked to reset
};

struct DriverSourceReport {
    int32_t state = kDriverReady;  // a DriverState
    // Counts the changes of state: a reader that saw another number has news
    // to show (the counters below it compares itself).
    uint32_t events = 0;
    uint64_t xrunsSinceStart = 0;       // the server's xrun reports since capture start
    uint64_t overrunsSinceStart = 0;    // periods lost to a full FIFO since capture start
    uint32_t serverPeriod = 0;          // frames per cycle of the driver's server; 0: none
    char text[kErrorMessageSize] = {};  // what getErrorMessage says now ("" when all is well)
};

}  // namespace echolad
