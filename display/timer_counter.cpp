#include "display/timer_counter.h"

#include <time.h>

#include <atomic>

namespace echolad {

int32_t TimerCounterAfter(int32_t value, int32_t step, int32_t modulus, int64_t ticks) noexcept {
    if (ticks <= 0) return value;
    if (step <= 0) return value;  // the rule never moves the counter then
    const int64_t s = step, m = modulus, v = value;
    // Ticks until the counter is first set to 0, at least one.
    const int64_t first = v >= m ? 1 : (m - v + s - 1) / s;
    if (ticks < first) return static_cast<int32_t>(v + ticks * s);
    const int64_t period = (m + s - 1) / s;  // 0, s, 2s, ... (period - 1)s, then 0
    return static_cast<int32_t>(((ticks - first) % period) * s);
}

int64_t MonotonicTick() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // The origin: the first reading in the process (relaxed: any thread's
    // first reading is as good an origin as another's, and only the
    // difference of two readings is ever used).
    static std::atomic<int64_t> origin{-1};
    int64_t expected = -1;
    origin.compare_exchange_strong(expected, ms, std::memory_order_relaxed);
    return ms - origin.load(std::memory_order_relaxed);
}

void TimerCounter::Set(int64_t tick, int32_t value, int32_t step) noexcept {
    anchorTick_ = tick;
    anchorValue_ = value;
    step_ = step;
}

void TimerCounter::SetStep(int64_t tick, int32_t step) noexcept {
    if (step == step_) return;
    anchorValue_ = At(tick);
    anchorTick_ = tick > anchorTick_ ? tick : anchorTick_;
    step_ = step;
}

int32_t TimerCounter::At(int64_t tick) const noexcept {
    return TimerCounterAfter(anchorValue_, step_, modulus_, tick - anchorTick_);
}

}  // namespace echolad
