// SPDX-License-Identifier: GPL-3.0-or-later
// The intake on a driver thread against a concurrent reader on the window
// thread (run under TSan): the hand-over through BlockPass / BlockConsumed
// and the posted message, mute and channel changes while passes run, the
// deferred time record copied while the driver writes newer ones, and start
// and stop of the generator's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "capture/capture_control.h"
#include "capture/store.h"
#include "capture_test_support.h"
#include "drivers/generator/generator.h"
#include "shared_state/view_state.h"

namespace echolad {
namespace {

class IntakeThreadsTest : public test::CaptureControlFixture {
  protected:
    IntakeThreadsTest() : CaptureControlFixture(1 << 14) {}

    // The analysis' side of the hand-over: check the stamp, read, clear,
    // acknowledge. Returns the first sample of channel 0, or NaN when the
    // block was refilled before we got to it.
    static float ConsumeBlock(const PostedMessage& m) {
        const auto b = static_cast<int>(m.lParam);
        // Acquire: pairs with the intake's release of the stamp.
        if (BlockPass[b].load(std::memory_order_acquire) != m.sequence) return NAN;
        const float first = BlockRow(0, b)[0];
        for (int c = 0; c < 8; ++c) std::memset(BlockRow(c, b), 0, 512 * sizeof(float));
        // Release: the clearing happens before the intake's next fill of b.
        BlockConsumed[b].store(m.sequence, std::memory_order_release);
        return first;
    }
};

TEST_F(IntakeThreadsTest, ReaderConsumesBlocksWhileTheDriverThreadFillsThem) {
    Open(0);
    ClickASIO(true);
    IOpenASIO* driver = control->AsioDriver();
    int32_t* halves[8][2];
    for (int c = 0; c < 8; ++c)
        for (int h = 0; h < 2; ++h)
            halves[c][h] = static_cast<int32_t*>(control->BufferInfos()[c].buffers[h]);

    constexpr int kPasses = 2000;
    std::atomic<int> consumed{0};
    // The driver thread: fills a half with the pass number, calls back; it
    // keeps at most four passes ahead of the reader, as a window thread that
    // keeps up would.
    std::thread driverThread([&] {
        for (int p = 0; p < kPasses; ++p) {
            // Acquire: pairs with the reader's release of its count.
            while (p - consumed.load(std::memory_order_acquire) > 4) std::this_thread::yield();
            const int h = p & 1;
            for (int c = 0; c < 8; ++c)
                for (int i = 0; i < 512; ++i) halves[c][h][i] = (p + 1) * 1000;
            fake::FakeSwitch s;
            s.half = h;
            s.directProcess = 1;
            s.time.timeInfo.samplePosition = AsioFromInt64(int64_t{p} << 32);
            driver->future(fake::kFakeSelectorSwitch, &s);
        }
    });
    int blocks = 0;
    uint32_t lastSequence = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (blocks < kPasses && std::chrono::steady_clock::now() < deadline) {
        PostedMessage m;
        if (!queue.Take(m)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(m.message, WM_BLOCK_READY);
        ASSERT_GT(m.sequence, lastSequence);
        lastSequence = m.sequence;
        // Mute flags and the recorded channel change under the running intake.
        MuteFlags[blocks % 8] = static_cast<uint8_t>(blocks & 1);
        SelectedChannel = static_cast<uint8_t>(1 + blocks % 9);
        const float first = ConsumeBlock(m);
        ASSERT_FALSE(std::isnan(first));
        ASSERT_EQ(first, static_cast<float>((blocks + 1) * 1000 / 2147483647.0L));
        ++blocks;
        consumed.store(blocks, std::memory_order_release);  // Release: see the driver thread
    }
    driverThread.join();
    EXPECT_EQ(blocks, kPasses);
    ClickASIO(false);
}

TEST_F(IntakeThreadsTest, DeferredTimeRecordsAreCopiedWhole) {
    Open(0);
    ClickASIO(true);
    IOpenASIO* driver = control->AsioDriver();
    std::atomic<bool> done{false};
    std::thread driverThread([&] {
        for (int p = 1; p <= 3000; ++p) {
            fake::FakeSwitch s;
            s.directProcess = 0;
            // Both words carry the same number: a torn copy would mix two.
            s.time.timeInfo.samplePosition =
                ASIOSamples{static_cast<uint32_t>(p), static_cast<uint32_t>(p)};
            driver->future(fake::kFakeSelectorSwitch, &s);
            if (p % 64 == 0) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);  // Release: the last posts are visible
    });
    int handled = 0;
    uintptr_t lastPosition = 0;
    // The reader handles the deferred events and consumes the blocks they
    // give. The copy of the shared record is checked by TSan; the message
    // carries its first word, which only grows (later copies overwrite).
    for (;;) {
        PostedMessage m;
        if (!queue.Take(m)) {
            if (!done.load(std::memory_order_acquire)) {
                std::this_thread::yield();
                continue;
            }
            if (!queue.Take(m)) break;  // everything posted before done is taken
        }
        if (m.message == WM_DRIVER_EVENT) {
            section->HandleMessage(m);
            ++handled;
        } else if (m.message == WM_BLOCK_READY) {
            EXPECT_GE(m.wParam, lastPosition);
            EXPECT_LE(m.wParam, 3000u);
            lastPosition = m.wParam;
            ConsumeBlock(m);
        }
    }
    driverThread.join();
    EXPECT_GT(handled, 0);
    ClickASIO(false);
}

TEST_F(IntakeThreadsTest, GeneratorStartsAndStopsUnderARunningReader) {
    // 48000 Hz, 512 frames: a block every 10.7 ms, so the reader, polling
    // every 0.2 ms, never falls seven blocks behind (it would then read a
    // block the intake is refilling).
    Open(1);
    for (int round = 0; round < 3; ++round) {
        ClickASIO(true);
        const uint32_t before = CaptureControl::PassCount();
        int blocks = 0, skipped = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CaptureControl::PassCount() - before < 12 &&
               std::chrono::steady_clock::now() < deadline) {
            PostedMessage m;
            while (queue.Take(m))
                if (m.message == WM_BLOCK_READY) std::isnan(ConsumeBlock(m)) ? ++skipped : ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ClickASIO(false);  // stop joins the generator's thread
        PostedMessage m;
        while (queue.Take(m))
            if (m.message == WM_BLOCK_READY) std::isnan(ConsumeBlock(m)) ? ++skipped : ++blocks;
        EXPECT_GE(blocks, 12);
        EXPECT_EQ(skipped, 0);
    }
}

}  // namespace
}  // namespace echolad
