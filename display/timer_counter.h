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
// Threads: TimerCounter is used by one thread (the GUI thread: the reset, the
// rate changes and the dial's reading all happen there). The free functions
// are pure, any thread.
#pragma once

#include <cstdint>

namespace echolad {

// The counter after `ticks` ticks of the rule from `value`, with `step` (> 0)
// and `modulus` (> 0). ticks <= 0 gives value unchanged.
int32_t TimerCounterAfter(int32_t value, int32_t step, int32_t modulus, int64_t ticks) noexcept;

// The tick of the monotonic clock now: whole milliseconds since the first call
// in this process.
int64_t MonotonicTick() noexcept;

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

}  // namespace echolad
