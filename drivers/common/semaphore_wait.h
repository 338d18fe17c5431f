// SPDX-License-Identifier: GPL-3.0-or-later
// A bounded wait on a wake-up semaphore, for the drivers' own threads, which
// look at their run flags again after each wait.
//
// Threads: any thread but a real-time one (it blocks).
#pragma once

#include <semaphore.h>
#include <time.h>

#include <cstdint>

#include "platform/monotonic_clock.h"

namespace echolad {

// Waits until sem is posted or `nanos` have passed, whichever comes first.
inline void WaitFor(sem_t& sem, int64_t nanos) noexcept {
    // sem_timedwait takes a deadline on the real-time clock.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t until = int64_t{now.tv_sec} * kNanosPerSecond + now.tv_nsec + nanos;
    const timespec deadline{static_cast<time_t>(until / kNanosPerSecond),
                            static_cast<long>(until % kNanosPerSecond)};
    sem_timedwait(&sem, &deadline);
}

}  // namespace echolad
