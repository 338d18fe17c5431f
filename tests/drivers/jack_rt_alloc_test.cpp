// SPDX-License-Identifier: GPL-3.0-or-later
// While the JACK driver captures, no thread but the test's own allocates:
// neither JACK's process thread (conversion, time record, the host's
// callback) nor the driver's server watch thread while the graph stays as it
// is.
// The real-time allocation guard watches every thread but the test's own
// while buffers flow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "drivers/jack/jack_driver.h"
#include "tests/drivers/jack_test_support.h"
#include "tests/support/rt_alloc_guard.h"

namespace echolad {
namespace {

TEST(JackRealTime, CapturingAllocatesNothingOnTheDriversThreads) {
    ECHOLAD_NEED_JACK();
    test::SignalClient signal;
    ASSERT_TRUE(signal.ok());
    test::DriverModule module("echolad_jack.so");
    IOpenASIO* driver = module.Create(kJackDriverClsid);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    test::MiniHost host(1 << 17);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    ASSERT_TRUE(host.WaitForFrames(8192, 10.0));  // past start-up
    // The driver's server watch thread (not real time) reads the graph anew
    // after the connections above, within a few looks; counted is a quiet graph.
    std::this_thread::sleep_for(std::chrono::nanoseconds(4 * kJackWatchNanos));
    test::RealTimeAllocationGuard guard(test::RealTimeAllocationGuard::Threads::kEveryOtherThread);
    const uint64_t before = host.frames.load();
    // Count over a stretch of buffers, not of time: a busy machine delays them.
    EXPECT_TRUE(host.WaitForFrames(before + 16384, 30.0));
    const uint64_t during = host.frames.load() - before;
    const long allocations = guard.Close();
    host.Stop();
    driver->Release();
    EXPECT_GT(during, 8192u);  // buffers did flow while counting
    EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace echolad
