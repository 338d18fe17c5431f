// SPDX-License-Identifier: GPL-3.0-or-later
// The 1 ms tick thread: periodic and one-shot events, and their end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/tick_timer.h"

namespace echolad {
namespace {

std::atomic<int32_t> g_ticks{0};
std::atomic<int64_t> g_startNs{0};    // steady clock when the timer was set
std::atomic<bool> g_early{false};     // a tick came before its deadline
std::atomic<bool> g_caughtUp{false};  // a tick after 1 s found no backlog

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Timer thread only: the earliest moment the ticks so far allow for the
// timer's start (tick k fires at start + k ms at the soonest), and the same
// for the latest tick alone.
int64_t g_originNs = 0;
int64_t g_lastOriginNs = 0;
bool g_haveOrigin = false;

// Relaxed throughout: lone values, read after the timer was killed (the kill
// joins the thread, which orders them) or polled as a flag that only turns on.
void CountTick(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
    const int32_t k = g_ticks.fetch_add(static_cast<int32_t>(user), std::memory_order_relaxed) + 1;
    const int64_t now = SteadyNs();
    const int64_t sinceSet = now - g_startNs.load(std::memory_order_relaxed);
    // The thread starts after TimeSetEvent was called: tick k never comes
    // sooner than k ms after that.
    if (int64_t{k} * 1000000 > sinceSet + 1000000) g_early.store(true, std::memory_order_relaxed);
    // How far this tick is behind the pace of the earliest ones. A single stall
    // longer than kMaxCatchUpTicks makes the timer start afresh from now (the
    // missed ticks are given up): the pace counts from there. A lag that grows
    // a little at every tick is drift, never forgiven.
    const int64_t origin = now - int64_t{k} * 1000000;
    if (!g_haveOrigin || origin < g_originNs ||
        origin - g_lastOriginNs > int64_t{kMaxCatchUpTicks} * 1000000)
        g_originNs = origin;
    g_lastOriginNs = origin;
    g_haveOrigin = true;
    const int64_t lagNs = origin - g_originNs;
    if (sinceSet >= 1000000000 && lagNs <= 2000000)
        g_caughtUp.store(true, std::memory_order_relaxed);
}

TEST(TickTimer, TicksEveryMillisecondWithoutDriftAndStopsWhenKilled) {
    g_ticks = 0;
    g_early = false;
    g_caughtUp = false;
    g_haveOrigin = false;
    g_startNs = SteadyNs();
    const uint32_t id = TimeSetEvent(1, 0, CountTick, 1, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    // Absolute deadlines: whatever delays the thread, it catches up with the
    // clock (tick k by k ms) in a burst; a timer that sums overshooting sleeps
    // lags more and more and never does. A loaded machine only delays the
    // moment it is seen.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_caughtUp.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(TimeKillEvent(id), 0u);
    EXPECT_TRUE(g_caughtUp.load()) << "the ticks lag behind the clock";
    EXPECT_FALSE(g_early.load()) << "a tick came before its deadline";
    const int32_t ticks = g_ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_ticks.load(), ticks);  // no tick after the kill
    EXPECT_NE(TimeKillEvent(id), 0u);  // unknown id
    EXPECT_EQ(TimeSetEvent(0, 0, CountTick, 1, TIME_PERIODIC), 0u);
}

TEST(TickTimer, OneShotFiresOnce) {
    g_ticks = 0;
    g_startNs = SteadyNs();
    const uint32_t id = TimeSetEvent(5, 0, CountTick, 1, TIME_ONESHOT);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_ticks.load() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a wrong second one
    EXPECT_EQ(g_ticks.load(), 1);
    EXPECT_EQ(TimeKillEvent(id), 0u);
}

}  // namespace
}  // namespace echolad
