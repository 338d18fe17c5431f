// SPDX-License-Identifier: GPL-3.0-or-later
// The sync counters under concurrent updates: a reset from the window's
// thread against the intake.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/store.h"
#include "display/block_analysis.h"
#include "shared_state/view_state.h"

namespace echolad {
namespace {

TEST(SyncCounters, ResetIsNeverUndoneByAConcurrentIntake) {
    ResetCaptureStore();
    ResetViewState();
    SampleRate = 48000;
    BlockAnalysis analysis(ViewArtwork{});
    std::atomic<bool> stop{false};
    // Intake steps as fast as possible on another thread.
    std::atomic<int64_t> stepped{0};  // steps the intake has finished
    std::thread intake([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            AdvanceTickCounter(AsioTickCounter, 1024, AsioTickModulus);
            stepped.fetch_add(1, std::memory_order_seq_cst);  // ordered with the reads below
        }
    });
    int32_t undone = 0;
    for (int32_t i = 0; i < 20000; ++i) {
        const int64_t before = stepped.load();
        analysis.ResetSyncCounters();
        // Read right after the reset: a step that had loaded the old value and
        // stored old + 1024 over the reset would show a value beyond what the
        // steps since the reset (and one under way) can add to 0.
        const int32_t asio = AsioTickCounter.load();
        const int64_t since = stepped.load() - before + 1;
        if (since >= 192) continue;  // preempted too long to judge without the wrap
        if (asio > 1024 * since) ++undone;
    }
    stop = true;
    intake.join();
    EXPECT_EQ(undone, 0);
    EXPECT_EQ(TimerTickCounter, 98304);
    ResetCaptureStore();
    ResetViewState();
}

}  // namespace
}  // namespace echolad
