// SPDX-License-Identifier: GPL-3.0-or-later
// When the driver's blocks wake the window thread, given how many arrive
// between two presents. The presentation clock drains the blocks that
// arrived; a block must still be analysed before the intake comes round to
// it again, kBlockCount block periods after it came. So the queue wakes the
// thread on the n-th waiting block, n - 1 block periods after the first one
// came: (kBlockCount + 1 - n) block periods before the intake returns to it.
// The larger n, the fewer wakes: with b blocks per present, none while
// b < n (the clock drains them first), and about one per present while
// b < 2n, so at most two wakes per present (the clock's and one block's).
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

// What the rotation keeps when the n-th waiting block wakes the thread.
inline double WakeSpareMs(uint32_t n, double blockPeriodMs) noexcept {
    return (kBlockCount + 1 - static_cast<int32_t>(n)) * blockPeriodMs;
}

// The count of waiting blocks that wakes the window thread: the largest that
// leaves kWakeSpareMs to spare (6 at 48 kHz with 512-frame blocks, 32 ms; 4
// at 96 kHz, 26.7 ms). Where even 4 leaves less (blocks shorter than 5 ms:
// 192 kHz / 512 leaves 13.3 ms), 4: a block period more to spare is not worth
// a wake-up for every block or two.
inline uint32_t BlockWakeCount(double blockPeriodMs) noexcept {
    for (uint32_t n = kBlockCount; n > 4; --n)
        if (WakeSpareMs(n, blockPeriodMs) >= kWakeSpareMs) return n;
    return 4;
}

}  // namespace echolad
