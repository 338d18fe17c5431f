// SPDX-License-Identifier: GPL-3.0-or-later
// The timer counter read from the clock against the per-millisecond rule
// itself, tick by tick, over hours of ticks with resets and rate changes.
#include "display/timer_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "capture/store.h"
#include "display/block_analysis.h"
#include "shared_state/view_state.h"

namespace echolad {
namespace {

constexpr int32_t kModulus = 196608;
constexpr int32_t kResetValue = 98304;

// One tick of the rule: the step added, 0 when at or above the modulus.
int32_t Tick(int32_t c, int32_t step) {
    c += step;
    return c >= kModulus ? 0 : c;
}

TEST(TimerCounter, ClosedFormFollowsTheRuleFromEveryKindOfStart) {
    struct Case {
        int32_t value, step;
    };
    const Case cases[] = {
        {kResetValue, 96},  // 48 kHz: 196608 is a multiple of 96, no excess
        {kResetValue, 88},  // 44.1 kHz: 2235 steps overshoot by 72, dropped
        {kResetValue, 32},  // outside 8 to 96 kHz
        {kResetValue, 16},  {kResetValue, 192},  {0, 44},
        {kModulus - 1, 64}, {kModulus - 88, 88},  // exactly at the modulus on the first tick
        {kModulus, 96},                           // at the modulus already: 0 after one tick
        {12345, 255},
    };
    for (const Case& c : cases) {
        int32_t v = c.value;
        for (int64_t n = 0; n <= 20000; ++n) {
            ASSERT_EQ(TimerCounterAfter(c.value, c.step, kModulus, n), v)
                << "from " << c.value << " step " << c.step << " after " << n << " ticks";
            v = Tick(v, c.step);
        }
    }
}

TEST(TimerCounter, HoursOfTicksAcrossResetsAndRateChanges) {
    // Four hours of milliseconds; now and then a reset (capture start or
    // stop, sbReset) or a change of the sample rate, at random ticks.
    constexpr int64_t kTicks = 4LL * 3600 * 1000;
    const int32_t rates[] = {48000, 44100, 96000, 8000, 22050, 192000, 6000, 88200, 32000};
    std::mt19937_64 random(20260101);
    TimerCounter counter(kModulus);
    int32_t rate = 48000;
    int32_t simulated = kResetValue;
    counter.Set(0, kResetValue, TimerStep(rate));
    int64_t nextEvent = 0;
    int resets = 0, changes = 0;
    for (int64_t tick = 1; tick <= kTicks; ++tick) {
        simulated = Tick(simulated, TimerStep(rate));
        ASSERT_EQ(counter.At(tick), simulated) << "tick " << tick << " at " << rate << " Hz";
        if (tick >= nextEvent) {
            if (random() % 3 == 0) {
                simulated = kResetValue;
                counter.Set(tick, kResetValue, TimerStep(rate));
                ++resets;
            } else {
                rate = rates[random() % std::size(rates)];
                counter.SetStep(tick, TimerStep(rate));
                ++changes;
            }
            ASSERT_EQ(counter.At(tick), simulated) << "right after the event at tick " << tick;
            nextEvent = tick + 1 + static_cast<int64_t>(random() % 3'000'000);
        }
    }
    EXPECT_GT(resets, 2);
    EXPECT_GT(changes, 2);
    // A reading long after the last event, far past many wraps, in one step.
    int32_t v = simulated;
    for (int64_t n = 0; n < 10'000'000; ++n) v = Tick(v, TimerStep(rate));
    EXPECT_EQ(counter.At(kTicks + 10'000'000), v);
}

// The program's counter between the window's showing and its closing: ticks
// every millisecond after the start, resets and a rate change between ticks,
// readings at any moment, standing still before the start and after the stop.
TEST(TimerCounter, ProgramCounterFromTheClock) {
    constexpr int64_t kMs = 1000000;
    const int64_t t0 = 5 * kMs + 123456;  // any start, not on a millisecond
    SampleRate = 48000;
    TimerTickCounter = 0;
    EXPECT_EQ(ReadTimerTickCounter(t0 - 10 * kMs), 0) << "counts before the start";
    StartTimerTicks(t0);
    int32_t simulated = 0;
    std::mt19937_64 random(7);
    const int32_t rates[] = {48000, 44100, 96000, 192000, 22050};
    for (int64_t k = 0; k < 2'000'000; ++k) {  // 33 minutes of ticks
        if (k > 0) simulated = Tick(simulated, TimerStep(SampleRate));
        // Within the millisecond after tick k: now and then a reset, a rate
        // change (followed by its reset, as the capture start does) or a reading.
        const int64_t at = t0 + k * kMs + static_cast<int64_t>(random() % kMs);
        switch (random() % 4000) {
            case 0:
                SetTimerTickCounter(kResetValue, at);
                simulated = kResetValue;
                break;
            case 1:
                SampleRate = rates[random() % std::size(rates)];
                SetTimerTickCounter(kResetValue, at);
                simulated = kResetValue;
                break;
            default:
                if (k % 97 == 0) {
                    ASSERT_EQ(ReadTimerTickCounter(at), simulated) << "tick " << k;
                    ASSERT_EQ(TimerTickCounter, simulated);
                }
        }
    }
    const int64_t end = t0 + 2'000'000 * kMs - 1;
    ASSERT_EQ(ReadTimerTickCounter(end), simulated);
    StopTimerTicks(end);
    EXPECT_EQ(ReadTimerTickCounter(end + 3600 * 1000 * kMs), simulated) << "counts after the stop";
    SampleRate = 8000;
}

}  // namespace
}  // namespace echolad
