// SPDX-License-Identifier: GPL-3.0-or-later
// The sync clock's timer counter computed when it is read, instead of by a
// thread that wakes every millisecond to advance it.
//
// The per-millisecond rule it follows: at every tick the step is added, and
// when the counter is then at or above the modulus it is set to 0 (the excess
// is dropped). From a value v0 with a constant step s, the ticks until the
// first reset to 0 are n1 = max(1, ceil((modulus - v0) / s)); from then on the
// counter runs through 0, s, 2s, ... (p - 1)s with p = ceil(modulus / s), so
// after n ticks it is v0 + n s while n < n1 and ((n - n1) mod p) s after. A
// stretch of constant step is anchored at the tick where it began (a reset,
// or a change of the sample rate) with the value it began with.
//
// Ticks are whole milliseconds of the monotonic clock since a fixed origin:
// tick k happens at origin + k ms, so a value read at time t has had every
// tick up to floor((t - origin) / 1 ms).
//
// The program's TimerTickCounter (capture/store.h) runs this way from the
// window's first showing (StartTimerTicks) to its closing (StopTimerTicks):
// tick k happens k ms after the start, the step is TimerStep(SampleRate), a
// reset anchors a new stretch, and so does a change of SampleRate, noticed at
// the next reading or reset (the one place that changes the rate, the capture
// start, resets the counters right after, on the same thread). Each reading
// also stores the value into TimerTickCounter. No thread wakes to tick.
//
// Threads: TimerCounter and the program-wide functions are used by one thread
// (the GUI thread: the start, the resets and the dial's readings all happen
// there). TimerCounterAfter is pure, any thread.
#pragma once

#include <cstdint>

namespace echolad {

// The step per tick at a sample rate: trunc(rate / 500) kept to its low 8 bits
// for 8000..96000 Hz, else 32.
uint8_t TimerStep(int32_t sampleRate) noexcept;

// The counter after `ticks` ticks of the rule from `value`, with `step` (> 0)
// and `modulus` (> 0). ticks <= 0 gives value unchanged.
int32_t TimerCounterAfter(int32_t value, int32_t step, int32_t modulus, int64_t ticks) noexcept;

class TimerCounter {
  public:
    explicit TimerCounter(int32_t modulus) noexcept : modulus_(modulus) {}

    // The counter set to value after tick `tick` (the ticks after it count).
    void Set(int64_t tick, int32_t value, int32_t step) noexcept;
    // From tick `tick` on, the step is `step`; the value so far is kept.
    void SetStep(int64_t tick, int32_t step) noexcept;
    // The counter once every tick up to and including `tick` has been applied
    // (a tick before the anchor reads the anchor's value).
    int32_t At(int64_t tick) const noexcept;
    int32_t Step() const noexcept { return step_; }

  private:
    int32_t modulus_;
    int64_t anchorTick_ = 0;
    int32_t anchorValue_ = 0;
    int32_t step_ = 32;
};

// The program's timer counter; now is MonotonicNanos() of
// platform/monotonic_clock.h (a parameter, so that the tests choose the times).
// From now on the counter follows the rule from the value TimerTickCounter
// holds (before this, it stands still).
void StartTimerTicks(int64_t now) noexcept;
// The counter stands still from now on at the value it has reached.
void StopTimerTicks(int64_t now) noexcept;
// TimerTickCounter set to value now; the ticks after now count from it.
void SetTimerTickCounter(int32_t value, int64_t now) noexcept;
// TimerTickCounter as the rule has it now (also stored there).
int32_t ReadTimerTickCounter(int64_t now) noexcept;

}  // namespace echolad
