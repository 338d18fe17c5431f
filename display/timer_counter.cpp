// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/timer_counter.h"

#include "capture/store.h"
#include "display/sync_clock.h"
#include "shared_state/view_state.h"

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

namespace {

constexpr int64_t kNanosPerTick = 1000000;

// The program's counter; GUI thread only (see the header).
struct TimerTicks {
    bool running = false;
    int64_t start = 0;  // monotonic time of tick 0
    TimerCounter counter{TimerTickModulus};

    int64_t TickAt(int64_t now) const noexcept {
        return now > start ? (now - start) / kNanosPerTick : 0;
    }
    int32_t CurrentStep() const noexcept {
        // Relaxed: SampleRate is a lone value (see shared_state/view_state.h).
        return TimerStep(SampleRate.load(std::memory_order_relaxed));
    }
};

TimerTicks& Ticks() noexcept {
    static TimerTicks ticks;
    return ticks;
}

}  // namespace

void StartTimerTicks(int64_t now) noexcept {
    TimerTicks& t = Ticks();
    t.running = true;
    t.start = now;
    // Relaxed: the counters publish no other data.
    t.counter.Set(0, TimerTickCounter.load(std::memory_order_relaxed), t.CurrentStep());
}

void StopTimerTicks(int64_t now) noexcept {
    ReadTimerTickCounter(now);
    Ticks().running = false;
}

void SetTimerTickCounter(int32_t value, int64_t now) noexcept {
    TimerTicks& t = Ticks();
    if (t.running) t.counter.Set(t.TickAt(now), value, t.CurrentStep());
    // Relaxed: the counters publish no other data.
    TimerTickCounter.store(value, std::memory_order_relaxed);
}

int32_t ReadTimerTickCounter(int64_t now) noexcept {
    TimerTicks& t = Ticks();
    // Relaxed: the counters publish no other data.
    if (!t.running) return TimerTickCounter.load(std::memory_order_relaxed);
    const int64_t tick = t.TickAt(now);
    t.counter.SetStep(tick, t.CurrentStep());
    const int32_t value = t.counter.At(tick);
    TimerTickCounter.store(value, std::memory_order_relaxed);
    return value;
}

}  // namespace echolad
