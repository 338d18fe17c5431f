// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/present_pacing.h"

#include <gtest/gtest.h>

namespace echolad {
namespace {

struct WakeCase {
    int rate, blockFrames, presentsPerSecond;
    uint32_t wake;
};

// The clock drains the blocks unless a present brings more than the wake
// count less one; a late clock is always caught with the spare time left.
TEST(BlockWakeCount, DrainsOnTheClockAndLeavesTimeToSpare) {
    const WakeCase cases[] = {
        {48000, 512, 25, 5},   // 3.75 a present
        {48000, 512, 20, 6},   // 4.69: the fifth would wake most presents
        {48000, 512, 12, 4},   // 7.8: the clock cannot drain them in time
        {44100, 512, 20, 6},   // 4.31
        {96000, 512, 20, 4},   // 9.4
        {192000, 512, 25, 4},  // 15
        {48000, 1024, 20, 5},  // 2.3 a present, 21 ms periods
        {48000, 256, 25, 4},   // 7.5
        {8000, 512, 1, 4},     // 15.6 a present
    };
    for (const WakeCase& c : cases) {
        const double perPresent = static_cast<double>(c.rate) / c.blockFrames / c.presentsPerSecond;
        const double periodMs = 1000.0 * c.blockFrames / c.rate;
        const uint32_t n = BlockWakeCount(perPresent, periodMs);
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz / " << c.blockFrames << " at "
                                          << c.presentsPerSecond << " presents a second");
        EXPECT_EQ(n, c.wake);
        const double spareMs = (kBlockCount + 1 - static_cast<int32_t>(n)) * periodMs;
        if (n > 4) {
            EXPECT_LE(perPresent, n - 1.0);
            EXPECT_GE(spareMs, kWakeSpareMs);
        }
    }
}

}  // namespace
}  // namespace echolad
