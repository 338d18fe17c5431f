// SPDX-License-Identifier: GPL-3.0-or-later
// The monotonic clock every timed loop of the program uses (the drivers'
// pacing and time stamps, the sync clock's timer counter): CLOCK_MONOTONIC in
// nanoseconds, and a sleep to an absolute deadline on that clock, so that a
// loop which computes each deadline from its start never drifts by the
// sleeps' overshoot.
//
// Threads: any thread. MonotonicNanos is real-time safe (a vDSO read, no
// system call); SleepUntilNanos blocks (not for a real-time thread).
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace echolad {

inline constexpr int64_t kNanosPerSecond = 1000000000;

// CLOCK_MONOTONIC now, in nanoseconds.
inline int64_t MonotonicNanos() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * kNanosPerSecond + ts.tv_nsec;
}

// Sleeps until MonotonicNanos() >= deadline (at once when it is past); a
// signal that interrupts the sleep does not end it early.
inline void SleepUntilNanos(int64_t deadline) noexcept {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace echolad
