// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/present_pacing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace echolad {
namespace {

// Wakes of the window thread over `seconds` of blocks arriving every period
// and a presentation clock that drains them every present: the clock's
// ticks plus the wakes of the n-th block waiting since the last drain.
// Also the longest a block waited before it was drained, in periods.
struct Wakes {
    double perPresent = 0;
    int32_t longestWait = 0;
};
Wakes Simulate(double periodMs, double presentMs, uint32_t n, int32_t presents) {
    Wakes w;
    int64_t wakes = 0, ticks = 0;
    uint32_t waiting = 0;
    int64_t firstWaiting = 0;
    double nextTick = presentMs;
    const double end = presents * presentMs;  // the last present's tick
    for (int64_t k = 0; k * periodMs < end; ++k) {
        const double at = k * periodMs;
        while (nextTick <= at) {  // the clock drains what waits
            ++ticks, ++wakes;
            waiting = 0;
            nextTick += presentMs;
        }
        if (waiting == 0) firstWaiting = k;
        if (++waiting == n) {  // this block wakes the thread, which drains
            ++wakes;
            w.longestWait = std::max(w.longestWait, static_cast<int32_t>(k - firstWaiting));
            waiting = 0;
        }
    }
    ++ticks, ++wakes;  // the tick at the end
    w.perPresent = static_cast<double>(wakes) / static_cast<double>(ticks);
    return w;
}

// The wake count for each rate and block size, the time the rotation keeps
// to spare when the waking block is drained, and the wakes per present at
// 12 and 20 presents a second: never more than two where the rotation allows
// it (a present's blocks fewer than twice the wake count).
TEST(BlockWakeCount, LeavesTimeToSpareAndWakesAtMostTwicePerPresent) {
    struct Case {
        int32_t rate, blockFrames;
        uint32_t wake;
        double spareMs;
    } cases[] = {
        {48000, 512, 6, 32.0},   // 10.7 ms blocks: 4.7 a present at 20, 7.8 at 12
        {44100, 512, 6, 34.8},   //
        {32000, 512, 7, 32.0},   //
        {8000, 512, 8, 64.0},    // one block period is already enough
        {96000, 512, 4, 26.7},   //
        {192000, 512, 4, 13.3},  // no count leaves 25 ms: 8 blocks are 21.3 ms
        {48000, 256, 4, 26.7},   //
        {48000, 1024, 7, 42.7},  // 21.3 ms blocks: the eighth would leave one
    };
    for (const Case& c : cases) {
        const double periodMs = 1000.0 * c.blockFrames / c.rate;
        const uint32_t n = BlockWakeCount(periodMs);
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz / " << c.blockFrames);
        EXPECT_EQ(n, c.wake);
        EXPECT_NEAR(WakeSpareMs(n, periodMs), c.spareMs, 0.05);
        if (n < kBlockCount && n > 4) {
            EXPECT_LT(WakeSpareMs(n + 1, periodMs), kWakeSpareMs);
        }
        for (const int presents : {12, 20}) {
            const double presentMs = std::round(1000.0 / presents);
            const Wakes w = Simulate(periodMs, presentMs, n, 1000);
            EXPECT_LT(w.longestWait, static_cast<int32_t>(n));  // drained before the n-th
            if (presentMs / periodMs < 2.0 * n) {
                EXPECT_LE(w.perPresent, 2.0) << presents;
            }
        }
    }
    // At 48 kHz / 512 the clock alone drains the blocks at 20 presents a
    // second, and one block wake joins it at 12.
    const double period = 1000.0 * 512 / 48000;
    EXPECT_DOUBLE_EQ(Simulate(period, 50.0, BlockWakeCount(period), 1000).perPresent, 1.0);
    EXPECT_NEAR(Simulate(period, 83.0, BlockWakeCount(period), 1000).perPresent, 2.0, 0.01);
}

}  // namespace
}  // namespace echolad
