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
std::atomic<int64_t> g_lastTickNs{0};  // steady clock of the latest tick

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CountTick(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
    // Relaxed: lone values read after the timer was killed (join orders them).
    g_ticks.fetch_add(static_cast<int32_t>(user), std::memory_order_relaxed);
    g_lastTickNs.store(SteadyNs(), std::memory_order_relaxed);
}

TEST(TickTimer, TicksEveryMillisecondWithoutDriftAndStopsWhenKilled) {
    g_ticks = 0;
    const int64_t start = SteadyNs();
    g_lastTickNs = start;
    const uint32_t id = TimeSetEvent(1, 0, CountTick, 1, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(TimeKillEvent(id), 0u);
    const int32_t ticks = g_ticks.load();
    // Absolute deadlines: by its latest tick the thread had caught up with
    // the clock, whatever delayed it before; a timer that sums overshooting
    // sleeps would lag by several percent. Never early: tick k is due at k ms.
    const int64_t byLastTick = (g_lastTickNs.load() - start) / 1000000;
    EXPECT_LE(ticks, byLastTick + 1);
    // Slack: a loaded machine may preempt the thread inside a catch-up burst.
    EXPECT_GE(ticks, byLastTick - byLastTick / 50 - 5) << "ms to the latest tick: " << byLastTick;
    EXPECT_GE(byLastTick, 100);  // the timer ran for most of the time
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
