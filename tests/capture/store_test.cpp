// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/store.h"

#include <gtest/gtest.h>

#include "recording/wav_file.h"
#include "shared_state/view_state.h"

namespace echolad {
namespace {

TEST(CaptureStore, ShapesAndIndexRules) {
    static_assert(sizeof ChannelRing == sizeof(float) * 8 * (1048576 + 8193));
    static_assert(sizeof BlockBuffers == sizeof(float) * 8 * 8 * 8193);
    static_assert(sizeof InterleaveBuffer == sizeof(float) * 65537);
    static_assert(sizeof SpectrumAccumulators == 2 * sizeof(float) * 8 * 65537);
    for (int c = 0; c < kChannelCount; ++c)
        for (int b = 0; b < kBlockCount; ++b)
            EXPECT_EQ(BlockRow(c, b), &BlockBuffers[c * 65544 + b * 8193]);
    EXPECT_EQ(AccumulatorRow(7), &SpectrumAccumulators[7 * 65537]);
    EXPECT_EQ(AsioTickModulus, 196608);
    EXPECT_EQ(TimerTickModulus, 196608);
    EXPECT_EQ(WM_DRIVER_EVENT, 0x0A74u);
    EXPECT_EQ(WM_BLOCK_READY, 0x0A75u);
}

TEST(CaptureStore, StartsZeroAndPrefaultingChangesNothing) {
    PrefaultCaptureStore();
    EXPECT_EQ(RingWritePos.load(), 0);
    EXPECT_EQ(BlockIndex.load(), 0);
    EXPECT_EQ(AsioTickCounter.load(), 0);
    EXPECT_FALSE(RecordingFlag.load());
    EXPECT_EQ(ChannelRing[7][kRingLength - 1], 0.0f);
    EXPECT_EQ(BlockBuffers[0], 0.0f);
    EXPECT_EQ(SpectrumAccumulators[8 * kAccumulatorPairs - 1].im, 0.0f);

    ChannelRing[3][1000] = 0.5f;
    PrefaultCaptureStore();
    EXPECT_EQ(ChannelRing[3][1000], 0.5f);
    ResetCaptureStore();
    EXPECT_EQ(ChannelRing[3][1000], 0.0f);
}

TEST(CaptureStore, AsioTickCounterReturnsToZeroAfter192Passes) {
    ResetCaptureStore();
    for (int pass = 1; pass <= 192; ++pass) {
        AdvanceTickCounter(AsioTickCounter, 1024, AsioTickModulus);
        EXPECT_EQ(AsioTickCounter.load(), pass == 192 ? 0 : pass * 1024);
    }
    ResetCaptureStore();
}

TEST(ViewState, StartValues) {
    ResetViewState();
    EXPECT_EQ(SampleRate, 8000);
    EXPECT_EQ(SelectedChannel.load(), 9);
    EXPECT_EQ(WindowKind, 2);
    EXPECT_EQ(Gain, 0.0f);
    EXPECT_EQ(ScopeMas, 4);
    EXPECT_EQ(ScopeShift, 0);
    EXPECT_EQ(SpectrumMode, 1);
    EXPECT_EQ(MasterPhase, 1);
    EXPECT_EQ(DrawPhase, 1);
    EXPECT_EQ(RealTime, 0);
    EXPECT_EQ(Connect, 0);
    EXPECT_EQ(ASIO_Index, -1);
    EXPECT_EQ(ClosingFlag.load(), 0);
    EXPECT_FALSE(FragmentHoldOff.load());
    for (const auto& m : MuteFlags) EXPECT_EQ(m.load(), 0);
    EXPECT_TRUE(RecordsDir.empty());
}

}  // namespace
}  // namespace echolad
