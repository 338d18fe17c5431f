// SPDX-License-Identifier: GPL-3.0-or-later
// When the driver's blocks wake the window thread, given how many arrive
// between two presents. The presentation clock drains the blocks that
// arrived; a block must still be analysed before the intake comes round to
// it again, kBlockCount block periods after it came. So the queue wakes the
// thread on the n-th waiting block, n blocks after the first: the clock
// normally drains them first (n above the blocks per present), and a late
// clock is caught with (kBlockCount + 1 - n) block periods to spare.
//
// Pure; any thread.
#pragma once

#include <cstdint>

#include "capture/store.h"

namespace echolad {

// The least time to spare between a waking block and the intake's return to
// the first of them: the window thread may be that late to wake (a busy
// machine, a sanitizer build) without a block being overrun.
inline constexpr double kWakeSpareMs = 25.0;

// The count of waiting blocks that wakes the window thread: the smallest of 5
// and 6 that the clock drains before (more than the blocks per present) with
// kWakeSpareMs to spare, else 4 (five periods to spare: 13.3 ms at
// 192 kHz with 512-frame blocks).
inline uint32_t BlockWakeCount(double blocksPerPresent, double blockPeriodMs) noexcept {
    for (uint32_t n = 5; n <= 6; ++n) {
        const double spareMs = (kBlockCount + 1 - static_cast<int32_t>(n)) * blockPeriodMs;
        if (blocksPerPresent <= n - 1 && spareMs >= kWakeSpareMs) return n;
    }
    return 4;
}

}  // namespace echolad
