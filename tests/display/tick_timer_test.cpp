// The 1 ms tick thread and the sync counters under concurrent updates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/form/form_model.h"
#include "app/state/view_state.h"
#include "capture/store.h"
#include "display/block_analysis.h"
#include "platform/tick_timer.h"

namespace echolad {
namespace {

std::atomic<int32_t> g_ticks{0};
void CountTick(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
    // Relaxed: a lone counter read after the timer was killed (join orders it).
    g_ticks.fetch_add(static_cast<int32_t>(user), std::memory_order_relaxed);
}

TEST(TickTimer, TicksEveryMillisecondWithoutDriftAndStopsWhenKilled) {
    g_ticks = 0;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t id = TimeSetEvent(1, 0, CountTick, 1, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(TimeKillEvent(id), 0u);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    const int32_t ticks = g_ticks.load();
    // Absolute deadlines: the count follows the elapsed time, not the sum of
    // overshooting sleeps (which would lose several percent).
    EXPECT_LE(ticks, elapsed + 1);
    EXPECT_GE(ticks, elapsed * 3 / 4) << elapsed;  // a loaded machine may delay the last few
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_ticks.load(), ticks);  // no tick after the kill
    EXPECT_NE(TimeKillEvent(id), 0u);  // unknown id
    EXPECT_EQ(TimeSetEvent(0, 0, CountTick, 1, TIME_PERIODIC), 0u);
}

TEST(TickTimer, OneShotFiresOnce) {
    g_ticks = 0;
    const uint32_t id = TimeSetEvent(5, 0, CountTick, 1, TIME_ONESHOT);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(g_ticks.load(), 1);
    EXPECT_EQ(TimeKillEvent(id), 0u);
}

TEST(SyncCounters, ResetIsNeverUndoneByAConcurrentTick) {
    ResetCaptureStore();
    ResetViewState();
    SampleRate = 48000;
    FormModel form;
    BlockAnalysis analysis(form, ViewArtwork{});
    std::atomic<bool> stop{false};
    // Ticks and intake steps as fast as possible on two other threads.
    std::thread ticker([&] {
        while (!stop.load(std::memory_order_relaxed)) SyncTimerTick(0, 0, 0, 0, 0);
    });
    std::thread intake([&] {
        while (!stop.load(std::memory_order_relaxed))
            AdvanceTickCounter(AsioTickCounter, 1024, AsioTickModulus);
    });
    int32_t undone = 0;
    for (int32_t i = 0; i < 20000; ++i) {
        analysis.ResetSyncCounters();
        // Read right after the reset: a tick that had loaded the old value and
        // stored old + 96 over the reset would show a value far from 98304.
        const int32_t timer = TimerTickCounter.load();
        if (timer != 0 && (timer < 98304 || timer > 98304 + 96 * 500)) ++undone;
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
