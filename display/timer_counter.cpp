// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/timer_counter.h"

#include "capture/store.h"
#include "shared_state/view_state.h"

namespace echolad {

uint8_t TimerStep(int32_t sampleRate) noexcept {
    if (sampleRate >= 8000 && sampleRate <= 96000) return static_cast<uint8_t>(sampleRate / 500);
    return 32;
}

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
    int32_t CurrentStep() const noexcept { return TimerStep(SampleRate); }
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
    t.counter.Set(0, TimerTickCounter, t.CurrentStep());
}

void StopTimerTicks(int64_t now) noexcept {
    ReadTimerTickCounter(now);
    Ticks().running = false;
}

void SetTimerTickCounter(int32_t value, int64_t now) noexcept {
    TimerTicks& t = Ticks();
    if (t.running) t.counter.Set(t.TickAt(now), value, t.CurrentStep());
    TimerTickCounter = value;
}

int32_t ReadTimerTickCounter(int64_t now) noexcept {
    TimerTicks& t = Ticks();
    if (!t.running) return TimerTickCounter;
    const int64_t tick = t.TickAt(now);
    t.counter.SetStep(tick, t.CurrentStep());
    const int32_t value = t.counter.At(tick);
    TimerTickCounter = value;
    return value;
}

}  // namespace echolad
