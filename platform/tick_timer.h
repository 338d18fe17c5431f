// SPDX-License-Identifier: GPL-3.0-or-later
// A periodic timer thread in place of the multimedia timer services
// timeSetEvent / timeKillEvent. Each timer runs its own thread that sleeps to
// absolute deadlines start + k x period on the monotonic clock, so sleep
// overshoot never accumulates into drift: a late wake-up is followed by a
// shorter sleep. Ticks missed while the thread could not run (a stall longer
// than the period) are delivered back to back, up to kMaxCatchUpTicks; after a
// longer stall the schedule restarts from the current time.
//
// Threads:
//   TimeSetEvent, TimeKillEvent - any thread except a timer's own callback
//                                 thread; they allocate and join (not for a
//                                 real-time thread).
//   the callback                - runs on the timer's thread, one call at a
//                                 time; it must not call TimeKillEvent for its
//                                 own timer.
// After TimeKillEvent returns, the callback of that timer is not running and
// is never called again.
#pragma once

#include <cstdint>

namespace echolad {

// Same argument order as the multimedia timer callback: timer id, message
// (always 0), the user value given to TimeSetEvent, two reserved words (0).
using TimerCallback = void (*)(uint32_t id, uint32_t msg, uintptr_t user, uintptr_t dw1,
                               uintptr_t dw2);

inline constexpr uint32_t TIME_ONESHOT = 0x0000;
inline constexpr uint32_t TIME_PERIODIC = 0x0001;
inline constexpr int32_t kMaxCatchUpTicks = 1000;

// Starts a timer that calls callback every delayMs milliseconds (TIME_PERIODIC)
// or once after delayMs (TIME_ONESHOT). resolutionMs is accepted and ignored.
// Returns the timer id (never 0), or 0 when delayMs is 0, callback is null or
// the thread cannot be started.
uint32_t TimeSetEvent(uint32_t delayMs, uint32_t resolutionMs, TimerCallback callback,
                      uintptr_t user, uint32_t flags);

// Stops timer id and waits for its thread to end. Returns 0 on success, and a
// non-zero error (as the multimedia timer's TIMERR_NOCANDO) for an unknown id.
uint32_t TimeKillEvent(uint32_t id);

}  // namespace echolad
