// SPDX-License-Identifier: GPL-3.0-or-later
// The intake allocates nothing: the real-time allocation guard watches the
// test thread while the fake driver takes every callback path with the
// recording on, and every thread while the generator's own thread runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/capture_control.h"
#include "capture/store.h"
#include "capture_test_support.h"
#include "drivers/generator/generator.h"
#include "recording/wav_file.h"
#include "shared_state/view_state.h"
#include "tests/support/rt_alloc_guard.h"

namespace echolad {
namespace {

class IntakeAllocationTest : public test::CaptureControlFixture {
  protected:
    IntakeAllocationTest() : CaptureControlFixture(1 << 14) {}
};

TEST_F(IntakeAllocationTest, NoPathOfTheIntakeAllocates) {
    test::FakeState().script.sampleTypes = {18, 17, 19, 18, 18, 18, 18, 18};
    Open(0);
    ClickASIO(true);
    IOpenASIO* driver = control->AsioDriver();
    WavCreate(dir.str() + "r.wav", 48000, 8);  // allocates its ring here, once
    fake::FakeSwitch timed, plain, deferredTimed, deferredPlain, dropped;
    plain.timeInfo = false;
    deferredTimed.directProcess = 0;
    deferredPlain.timeInfo = false;
    deferredPlain.directProcess = 0;
    dropped.directProcess = 2;
    fake::FakeMessage reset{kAsioLatenciesChanged, 0, 0}, supported{kAsioSelectorSupported, 7, 0};
    double rate = 44100.0;
    PostedMessage messages[64];

    test::RealTimeAllocationGuard guard;
    for (int round = 0; round < 40; ++round) {
        SelectedChannel = round % 2 ? kAllChannels : static_cast<uint8_t>(1 + round % 8);
        MuteFlags[round % 8] = static_cast<uint8_t>(round & 1);
        for (fake::FakeSwitch* s : {&timed, &plain, &deferredTimed, &deferredPlain, &dropped}) {
            s->half = round & 1;
            driver->future(fake::kFakeSelectorSwitch, s);
        }
        driver->future(fake::kFakeSelectorMessage, &reset);
        driver->future(fake::kFakeSelectorMessage, &supported);
        driver->future(fake::kFakeSelectorRateChange, &rate);
        // The window's side of deferred buffers: take and process the events.
        int taken = 0;
        while (taken < 64 && queue.Take(messages[taken])) ++taken;
        for (int i = 0; i < taken; ++i)
            if (messages[i].message == WM_DRIVER_EVENT) control->ProcessDeferredBuffer(messages[i]);
        while (queue.Take(messages[0])) {
        }
    }
    EXPECT_EQ(guard.Close(), 0);
    EXPECT_EQ(CaptureControl::PassCount() > 0, true);
    EXPECT_GE(test::FakeState().log.outputReady.load(), 40 * 4);
    const WavCloseResult closed = WavClose();
    EXPECT_EQ(closed.droppedAppends, 0u);
    EXPECT_GT(closed.dataBytes, 0u);
}

TEST_F(IntakeAllocationTest, TheGeneratorThreadsPassesDoNotAllocate) {
    Open(1);
    generator::GeneratorSettings fast;
    fast.sampleRate = 192000;
    fast.bufferSize = 64;
    control->AsioDriver()->future(generator::kGeneratorSelectorSetSettings, &fast);
    ClickASIO(true);
    // Counting starts after start (making the thread allocates) and ends
    // before stop; in between only the driver's thread runs the intake and
    // this thread waits without allocating.
    const uint32_t before = CaptureControl::PassCount();
    test::RealTimeAllocationGuard guard(test::RealTimeAllocationGuard::Threads::kEveryThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CaptureControl::PassCount() - before < 100 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long allocations = guard.Close();
    ClickASIO(false);
    EXPECT_GE(CaptureControl::PassCount() - before, 100u);
    EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace echolad
