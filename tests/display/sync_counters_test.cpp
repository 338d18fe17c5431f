// SPDX-License-Identifier: GPL-3.0-or-later
// The sync counters under concurrent updates: a reset from the window's
// thread against the tick thread and the intake.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/store.h"
#include "display/block_analysis.h"
#include "shared_state/view_state.h"

namespace echolad {
namespace {

TEST(SyncCounters, ResetIsNeverUndoneByAConcurrentTick) {
    ResetCaptureStore();
    ResetViewState();
    SampleRate = 48000;
    BlockAnalysis analysis(ViewArtwork{});
    std::atomic<bool> stop{false};
    // Ticks and intake steps as fast as possible on two other threads.
    std::atomic<int64_t> ticked{0};  // ticks the ticker has finished
    std::thread ticker([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            SyncTimerTick(0, 0, 0, 0, 0);
            ticked.fetch_add(1, std::memory_order_seq_cst);  // ordered with the reads below
        }
    });
    std::thread intake([&] {
        while (!stop.load(std::memory_order_relaxed))
            AdvanceTickCounter(AsioTickCounter, 1024, AsioTickModulus);
    });
    int32_t undone = 0;
    for (int32_t i = 0; i < 20000; ++i) {
        const int64_t before = ticked.load();
        analysis.ResetSyncCounters();
        // Read right after the reset: a tick that had loaded the old value and
        // stored old + 96 over the reset would show a value outside what the
        // ticks since the reset (and one under way) can add to 98304.
        const int32_t timer = TimerTickCounter.load();
        const int64_t since = ticked.load() - before + 1;
        if (since > 1000) continue;  // preempted too long to judge without the wrap
        if (timer < 98304 || timer > 98304 + 96 * since) ++undone;
    }
    stop = true;
    ticker.join();
    intake.join();
    EXPECT_EQ(undone, 0);
    ResetCaptureStore();
    ResetViewState();
}

}  // namespace
}  // namespace echolad
