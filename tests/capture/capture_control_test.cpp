// SPDX-License-Identifier: GPL-3.0-or-later
// Driver and capture control and the buffer intake, driven through the
// handlers with the scriptable fake driver: states, labels, failure paths,
// the callbacks' table, deferred and direct buffers, and the stored values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "capture/capture_control.h"
#include "capture/driver_samples_to_float.h"
#include "capture/store.h"
#include "capture_test_support.h"
#include "recording/wav_file.h"
#include "shared_state/view_state.h"

namespace echolad {
namespace {

using fake::FakeMessage;
using fake::FakeSwitch;

class CaptureControlTest : public test::CaptureControlFixture {
  protected:
    void SetUp() override {
        CaptureCallbacks callbacks;
        callbacks.ShowScales = [this](int32_t rate) { scales.push_back(rate); };
        callbacks.ResetSyncCounters = [this] { ++syncResets; };
        callbacks.WavClose = [this] {
            ++wavCloses;
            WavClose();
        };
        MakeControl(callbacks);
    }
    void TearDown() override {
        CaptureControlFixture::TearDown();
        WavSetFileSystem(nullptr);
        WavSetRingBytes(0);
    }

    fake::FakeScript& Script() { return test::FakeState().script; }
    fake::FakeLog& Log() { return test::FakeState().log; }

    void OpenFake() {
        form.DriverCombo.itemIndex = 0;
        section->DriverComboChange();
    }
    // Takes the queue and hands what the window would handle to the control.
    std::vector<PostedMessage> DrainAndHandle() {
        std::vector<PostedMessage> rest;
        for (const PostedMessage& m : Drain())
            if (!section->HandleMessage(m)) rest.push_back(m);
        return rest;
    }
    void Switch(int32_t half, ASIOBool direct, bool timeInfo = true, int64_t position = 0) {
        FakeSwitch s;
        s.timeInfo = timeInfo;
        s.half = half;
        s.directProcess = direct;
        s.time.timeInfo.samplePosition = AsioFromInt64(position);
        control->AsioDriver()->future(fake::kFakeSelectorSwitch, &s);
    }
    int32_t Message(int32_t selector, int32_t value) {
        FakeMessage m;
        m.selector = selector;
        m.value = value;
        control->AsioDriver()->future(fake::kFakeSelectorMessage, &m);
        return m.result;
    }
    uint8_t* Half(int channel, int half) {
        return static_cast<uint8_t*>(control->BufferInfos()[channel].buffers[half]);
    }
    void FillInt32(int channel, int half, const std::vector<int32_t>& values) {
        std::memcpy(Half(channel, half), values.data(), values.size() * 4);
    }

    std::vector<int32_t> scales;
    int syncResets = 0;
    int wavCloses = 0;
};

TEST_F(CaptureControlTest, FormCreateListsDriversWithNoneOpen) {
    EXPECT_EQ(form.DriverCombo.items,
              (std::vector<std::string>{"Fake", "Генератор сигналов (тест)"}));
    EXPECT_EQ(form.DriverCombo.itemIndex, -1);
    EXPECT_FALSE(form.sbASIO.enabled);
    EXPECT_FALSE(form.sbDriver.enabled);
    EXPECT_EQ(form.lblBufferSize.caption, "");
    EXPECT_EQ(form.LabelSPR.caption, "");
    EXPECT_EQ(control->AsioDriver(), nullptr);
    EXPECT_EQ(control->DriverCallbacks().bufferSwitch, &CaptureControl::OnBufferSwitch);
    EXPECT_EQ(control->DriverCallbacks().bufferSwitchTimeInfo,
              &CaptureControl::OnBufferSwitchTimeInfo);
    // No selection: the change handler opens nothing.
    section->DriverComboChange();
    EXPECT_EQ(Log().created.load(), 0);
}

TEST_F(CaptureControlTest, StatusLabelsShowTheDriversValues) {
    struct Case {
        int32_t preferred;
        double rate;
        const char* buffer;
        uint32_t colour;
        const char* rateText;
    };
    const Case cases[] = {
        {512, 48000.0, "Буфер     : 512", kColourGrey, "Дискрет : 48000"},
        {256, 47999.999, "Буфер     : 256", kColourRed, "Дискрет : 47999"},
        {16384, 44100.0, "Буфер     : 16384 (не более 8192)", kColourRed, "Дискрет : 44100"},
        {0, 96000.5, "Буфер     : 0 (не менее 1)", kColourRed, "Дискрет : 96000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred);
        Script().preferredSize = c.preferred;
        Script().sampleRate = c.rate;
        OpenFake();
        EXPECT_TRUE(form.sbASIO.enabled);
        EXPECT_TRUE(form.sbDriver.enabled);
        EXPECT_EQ(form.lblBufferSize.caption, c.buffer);
        EXPECT_EQ(form.lblBufferSize.colour, c.colour);
        EXPECT_EQ(form.LabelSPR.caption, c.rateText);
    }
    // Each change released the previous driver.
    EXPECT_EQ(Log().created.load(), 4);
    EXPECT_EQ(Log().destroyed.load(), 3);
}

TEST_F(CaptureControlTest, OpeningFailsWithoutLibraryOrWhenInitFails) {
    Script().initResult = ASE_HWMalfunction;
    OpenFake();
    EXPECT_EQ(control->AsioDriver(), nullptr);
    EXPECT_EQ(Log().inits.load(), 1);
    EXPECT_EQ(Log().destroyed.load(), 1);  // the reference was released
    EXPECT_FALSE(form.sbASIO.enabled);
    EXPECT_FALSE(form.sbDriver.enabled);
    EXPECT_EQ(form.lblBufferSize.caption, "");
    // The user is told, where the driver's labels are and in a line.
    EXPECT_NE(form.LabelSPR.caption.find("не открылся"), std::string::npos)
        << form.LabelSPR.caption;
    EXPECT_EQ(form.LabelSPR.colour, kColourRed);
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back(), form.LabelSPR.caption);

    Script().initResult = ASIOTrue;
    FreeOpenAsio();
    OpenFake();
    EXPECT_EQ(control->AsioDriver(), nullptr);
    EXPECT_EQ(Log().created.load(), 1);
    EXPECT_FALSE(form.sbASIO.enabled);

    // A start click without a driver starts nothing and leaves the driver
    // list usable, so that another driver can be chosen.
    ClickASIO(true);
    EXPECT_FALSE(form.sbASIO.down);
    EXPECT_TRUE(form.DriverCombo.enabled);
    EXPECT_FALSE(form.sbRecord.enabled);
    EXPECT_FALSE(form.sbFrame.enabled);
    EXPECT_EQ(Connect, 0);
    EXPECT_EQ(syncResets, 0);
}

TEST_F(CaptureControlTest, StartAndStopCapture) {
    Script().sampleRate = 44100.0;
    OpenFake();
    ClickASIO(true);
    EXPECT_TRUE(control->BuffersCreated());
    EXPECT_TRUE(control->DriverStarted());
    EXPECT_EQ(control->BufferSize(), 512);
    EXPECT_EQ(control->BufferSizeMin(), 64);
    EXPECT_EQ(control->BufferSizeMax(), 8192);
    EXPECT_EQ(control->BufferGranularity(), 64);
    EXPECT_EQ(Log().lastBufferSize.load(), 512);
    EXPECT_EQ(SampleRate, 44100);
    EXPECT_EQ(scales, std::vector<int32_t>{44100});
    EXPECT_EQ(Connect, 1);
    EXPECT_EQ(syncResets, 1);
    EXPECT_FALSE(form.DriverCombo.enabled);
    EXPECT_TRUE(form.sbRecord.enabled && form.sbFrame.enabled);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(control->BufferInfos()[c].channelNum, c);
        EXPECT_EQ(control->BufferInfos()[c].isInput, 1);
        EXPECT_NE(control->BufferInfos()[c].buffers[0], nullptr);
        EXPECT_EQ(control->ChannelInfos()[c].channel, c);
        EXPECT_EQ(control->ChannelInfos()[c].type, ASIOSTInt32LSB);
    }

    // Stop while recording: the button goes up, pending messages are
    // processed, the recording is closed, the channel buttons come back.
    form.sbRecord.down = true;
    for (auto& b : form.sbChannel) b.enabled = false;
    form.sbChannelAll.enabled = false;
    WavCreate(dir.str() + "r.wav", 44100, 8);
    ASSERT_TRUE(RecordingFlag.load());
    ClickASIO(false);
    EXPECT_FALSE(control->BuffersCreated());
    EXPECT_FALSE(control->DriverStarted());
    EXPECT_EQ(control->BufferInfos(), nullptr);
    EXPECT_EQ(Log().stops.load(), 1);
    EXPECT_EQ(Log().disposeBuffers.load(), 1);
    EXPECT_FALSE(form.sbRecord.down);
    EXPECT_EQ(host.processMessagesCalls, 1);
    EXPECT_EQ(wavCloses, 1);
    EXPECT_FALSE(RecordingFlag.load());
    for (auto& b : form.sbChannel) EXPECT_TRUE(b.enabled);
    EXPECT_TRUE(form.sbChannelAll.enabled);
    EXPECT_TRUE(form.DriverCombo.enabled);
    EXPECT_FALSE(form.sbRecord.enabled);
    EXPECT_EQ(Connect, 0);
    EXPECT_EQ(syncResets, 2);
    EXPECT_NE(control->AsioDriver(), nullptr);  // the driver stays open

    // Release at close: nothing left.
    section->ReleaseDriver();
    EXPECT_EQ(control->AsioDriver(), nullptr);
    EXPECT_EQ(Log().destroyed.load(), 1);
    EXPECT_FALSE(form.sbASIO.enabled);
}

TEST_F(CaptureControlTest, FailingCreateBuffersOrStart) {
    // createBuffers failing: start is still requested, labels show values,
    // the channel infos stay as they were; a stop click returns at once.
    Script().createBuffersResult = ASE_InvalidMode;
    OpenFake();
    ClickASIO(true);
    EXPECT_FALSE(control->BuffersCreated());
    EXPECT_TRUE(control->DriverStarted());
    EXPECT_EQ(Log().starts.load(), 1);
    EXPECT_EQ(form.lblBufferSize.caption, "Буфер     : 512");
    EXPECT_EQ(control->ChannelInfos()[0].type, 0);
    EXPECT_EQ(Connect, 1);
    ClickASIO(false);
    EXPECT_EQ(Log().stops.load(), 0);
    EXPECT_EQ(Connect, 1);
    EXPECT_EQ(syncResets, 1);

    // start failing: no buffers arrive; stop still disposes them.
    section->ReleaseDriver();
    Script().createBuffersResult = ASE_OK;
    Script().startResult = ASE_HWMalfunction;
    OpenFake();
    ClickASIO(true);
    EXPECT_TRUE(control->BuffersCreated());
    EXPECT_FALSE(control->DriverStarted());
    // A second start while buffers exist disposes them first.
    ClickASIO(true);
    EXPECT_EQ(Log().disposeBuffers.load(), 1);
    EXPECT_EQ(Log().createBuffers.load(), 3);
    ClickASIO(false);
    EXPECT_EQ(Log().disposeBuffers.load(), 2);
    EXPECT_EQ(Log().stops.load(), 1);  // only from the first driver's release
    EXPECT_FALSE(control->BuffersCreated());
}

TEST_F(CaptureControlTest, BufferSizesTheStoreCannotHoldAreRefused) {
    for (int32_t size : {8193, 0, -5}) {
        SCOPED_TRACE(size);
        Script().preferredSize = size;
        OpenFake();
        const int creates = Log().createBuffers.load();
        ClickASIO(true);
        EXPECT_EQ(Log().createBuffers.load(), creates);
        EXPECT_EQ(Log().starts.load(), 0);
        EXPECT_FALSE(form.sbASIO.down);
        EXPECT_TRUE(form.DriverCombo.enabled);
        EXPECT_FALSE(form.sbRecord.enabled);
        EXPECT_EQ(form.lblBufferSize.colour, kColourRed);
        EXPECT_NE(form.lblBufferSize.caption.find(size > 0 ? "не более 8192" : "не менее 1"),
                  std::string::npos);
        EXPECT_EQ(Connect, 0);
    }
    // The largest size that fits is taken.
    Script().preferredSize = 8192;
    OpenFake();
    ClickASIO(true);
    EXPECT_TRUE(control->BuffersCreated());
    EXPECT_EQ(control->BufferSize(), 8192);
}

TEST_F(CaptureControlTest, AsioMessageAnswersAndPosts) {
    OpenFake();
    ClickASIO(true);  // the fake calls back once it has the callbacks
    struct Case {
        int32_t selector, value, result;
        std::optional<DriverEvent> posted;  // the event posted, if any
    };
    constexpr std::optional<DriverEvent> kNone;
    const Case cases[] = {
        {kAsioSelectorSupported, 1, 0, kNone},
        {kAsioSelectorSupported, 2, 1, kNone},
        {kAsioSelectorSupported, 3, 1, kNone},
        {kAsioSelectorSupported, 4, 0, kNone},
        {kAsioSelectorSupported, 5, 1, kNone},
        {kAsioSelectorSupported, 6, 1, kNone},
        {kAsioSelectorSupported, 7, 1, kNone},
        {kAsioSelectorSupported, 8, 1, kNone},
        {kAsioSelectorSupported, 9, 0, kNone},
        {kAsioEngineVersion, 0, 2, kNone},
        {kAsioResetRequest, 0, 1, DriverEvent::ResetRequest},
        {kAsioBufferSizeChange, 0, 1, DriverEvent::ResetRequest},
        {kAsioResyncRequest, 0, 0, kNone},
        {kAsioLatenciesChanged, 0, 1, DriverEvent::LatenciesChanged},
        {kAsioSupportsTimeInfo, 0, 1, kNone},
        {kAsioSupportsTimeCode, 0, 0, kNone},
        {kAsioMMCCommand, 0, 0, kNone},
        {1000, 0, 0, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.selector << "/" << c.value);
        EXPECT_EQ(Message(c.selector, c.value), c.result);
        const auto posted = Drain();
        if (!c.posted) {
            EXPECT_TRUE(posted.empty());
        } else {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].message, WM_DRIVER_EVENT);
            EXPECT_EQ(posted[0].wParam, static_cast<uintptr_t>(*c.posted));
            EXPECT_EQ(posted[0].lParam, 0);
        }
    }
}

TEST_F(CaptureControlTest, ResetRequestReopensWithoutStarting) {
    OpenFake();
    ClickASIO(true);
    Message(kAsioResetRequest, 0);
    EXPECT_TRUE(DrainAndHandle().empty());
    EXPECT_EQ(Log().created.load(), 2);
    EXPECT_EQ(Log().destroyed.load(), 1);
    EXPECT_EQ(Log().stops.load(), 1);
    EXPECT_NE(control->AsioDriver(), nullptr);
    EXPECT_FALSE(control->BuffersCreated());
    EXPECT_TRUE(form.sbASIO.down);
    EXPECT_FALSE(form.DriverCombo.enabled);
    // The next click (up) finds no buffers: only the enabled states change.
    ClickASIO(false);
    EXPECT_TRUE(form.DriverCombo.enabled);
    EXPECT_FALSE(form.sbRecord.enabled);
    EXPECT_EQ(Log().disposeBuffers.load(), 1);
    EXPECT_EQ(Connect, 1);
    ClickASIO(true);
    EXPECT_TRUE(control->DriverStarted());

    // A latency change is posted and ignored.
    Message(kAsioLatenciesChanged, 0);
    EXPECT_TRUE(DrainAndHandle().empty());
    EXPECT_TRUE(control->DriverStarted());
    EXPECT_EQ(Log().created.load(), 2);
}

TEST_F(CaptureControlTest, ConvertsStoresAndHandsOverOneBuffer) {
    Script().preferredSize = 64;
    Script().sampleTypes = {18, 17, 19, 18, 18, 18, 18, 16};
    OpenFake();
    ClickASIO(true);
    // Channel 0: the documented conversions, type 18.
    FillInt32(0, 1, {2147483647, 0, INT_MIN, 1073741824, -1073741824, 1});
    // Channel 1: packed 24-bit little-endian.
    const uint8_t packed[] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80,
                              0x00, 0x00, 0x40, 0x01, 0x00, 0x00};
    std::memcpy(Half(1, 1), packed, sizeof packed);
    // Channel 2 is float (type 19): skipped. Channel 3 muted.
    FillInt32(2, 1, {5, 5, 5});
    FillInt32(3, 1, {1073741824, 1073741824});
    MuteFlags[3] = 1;
    for (int c = 0; c < 8; ++c) ChannelRing[c][5] = 7.0f;  // stale value
    RingWritePos = 5;

    Switch(1, 1, true, (int64_t{3} << 32) | 77);

    const float* row0 = BlockRow(0, 0);
    EXPECT_EQ(row0[0], 1.0f);
    EXPECT_EQ(row0[1], 0.0f);
    EXPECT_EQ(row0[2], -1.0f);
    EXPECT_EQ(row0[3], 0.5f);
    EXPECT_EQ(row0[4], -0.5f);
    EXPECT_EQ(row0[5], static_cast<float>(1.0L / 2147483647.0L));
    EXPECT_EQ(ChannelRing[0][5], 1.0f);
    EXPECT_EQ(ChannelRing[0][8], 0.5f);
    const float* row1 = BlockRow(1, 0);
    EXPECT_EQ(row1[0], static_cast<float>(8388607.0L * 256 / 2147483647.0L));
    EXPECT_EQ(row1[1], -1.0f);
    EXPECT_EQ(row1[2], 0.5f);
    EXPECT_EQ(row1[3], static_cast<float>(256.0L / 2147483647.0L));
    EXPECT_EQ(BlockRow(2, 0)[0], 0.0f);
    EXPECT_EQ(ChannelRing[2][5], 7.0f);  // untouched, yet the position moved on
    EXPECT_EQ(ChannelRing[7][5], 7.0f);
    EXPECT_EQ(BlockRow(3, 0)[0], 0.0f);  // muted: zero in the block
    EXPECT_EQ(ChannelRing[3][5], 0.5f);  // real sample in the ring
    EXPECT_EQ(RingWritePos.load(), 5 + 64);
    EXPECT_EQ(BlockIndex.load(), 1);
    EXPECT_EQ(AsioTickCounter.load(), 1024);
    EXPECT_EQ(Log().outputReady.load(), 1);

    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_BLOCK_READY);
    EXPECT_EQ(posted[0].wParam, 3u);  // first word of samplePosition
    EXPECT_EQ(posted[0].lParam, 0);
    EXPECT_EQ(posted[0].sequence, CaptureControl::PassCount());
    EXPECT_EQ(BlockPass[0].load(), posted[0].sequence);
}

TEST_F(CaptureControlTest, CountersRotateAndWrap) {
    Script().preferredSize = 64;
    OpenFake();
    ClickASIO(true);
    RingWritePos = kRingLastPosition - 6;  // 1048570
    AsioTickCounter = AsioTickModulus - 2048;
    FillInt32(0, 0, std::vector<int32_t>(64, 1073741824));
    std::vector<PostedMessage> posted;
    for (int pass = 0; pass < 9; ++pass) {
        Switch(pass & 1, 1);
        for (const PostedMessage& m : Drain()) posted.push_back(m);
    }
    ASSERT_EQ(posted.size(), 9u);
    for (int pass = 0; pass < 9; ++pass) {
        EXPECT_EQ(posted[pass].lParam, pass % 8);
        if (pass) {
            EXPECT_EQ(posted[pass].sequence, posted[pass - 1].sequence + 1);
        }
    }
    EXPECT_EQ(BlockIndex.load(), 1);
    // Two passes reach the modulus: 0, then seven more steps of 1024.
    EXPECT_EQ(AsioTickCounter.load(), 7 * 1024);
    // The first pass wrote positions 1048570..1048576 and 0..56.
    EXPECT_EQ(ChannelRing[0][kRingLastPosition], 0.5f);
    EXPECT_EQ(ChannelRing[0][kRingLastPosition + 1], 0.0f);  // never written
    EXPECT_EQ(RingWritePos.load(), static_cast<int32_t>((1048570 + 9 * 64) % kRingPositions));
}

// A window thread more than seven blocks behind: the intake does not refill
// the block it still holds. The pass reaches the ring and is counted, not
// posted; once the block is given back, passes are posted again.
TEST_F(CaptureControlTest, HeldBlockIsNotRefilled) {
    Script().preferredSize = 64;
    OpenFake();
    ClickASIO(true);
    FillInt32(0, 0, std::vector<int32_t>(64, 1073741824));
    for (int pass = 0; pass < 8; ++pass) Switch(0, 1);
    const float heldSample = BlockRow(0, 0)[0];
    const uint32_t heldStamp = BlockPass[0].load();
    const uint32_t heldBefore = CaptureControl::HeldPasses();

    FillInt32(0, 0, std::vector<int32_t>(64, -1073741824));
    const int32_t ringBefore = RingWritePos.load();
    Switch(0, 1);  // the ninth pass meets block 0, whose message is not taken
    EXPECT_EQ(CaptureControl::HeldPasses(), heldBefore + 1);
    EXPECT_EQ(BlockPass[0].load(), heldStamp);
    EXPECT_EQ(BlockRow(0, 0)[0], heldSample);
    EXPECT_EQ(ChannelRing[0][ringBefore], -0.5f);  // the ring still gets it
    EXPECT_EQ(BlockIndex.load(), 1);
    EXPECT_EQ(Drain().size(), 8u);  // the eight held passes, taken and given back

    Switch(0, 1);
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].lParam, 1);
    EXPECT_EQ(BlockRow(0, 1)[0], -0.5f);
}

TEST_F(CaptureControlTest, OddBufferSizesFillJustTheirFrames) {
    Script().preferredSize = 100;
    OpenFake();
    EXPECT_EQ(form.lblBufferSize.colour, kColourRed);
    ClickASIO(true);
    ASSERT_EQ(control->BufferSize(), 100);
    BlockRow(0, 0)[100] = 3.0f;  // beyond the buffer: left as it was
    FillInt32(0, 0, std::vector<int32_t>(100, 1073741824));
    Switch(0, 1);
    EXPECT_EQ(BlockRow(0, 0)[99], 0.5f);
    EXPECT_EQ(BlockRow(0, 0)[100], 3.0f);
    EXPECT_EQ(RingWritePos.load(), 100);
    EXPECT_EQ(AsioTickCounter.load(), 1024);  // per pass, whatever the size
}

TEST_F(CaptureControlTest, DeferredAndDroppedBuffers) {
    Script().preferredSize = 64;
    Script().samplePosition = (int64_t{9} << 32) | 1;
    OpenFake();
    ClickASIO(true);
    FillInt32(0, 0, {1073741824});
    FillInt32(0, 1, {-1073741824});

    // directProcess 0 with time info: posted (2, h), processed on the window thread.
    Switch(1, 0, true, int64_t{5} << 32);
    auto posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_DRIVER_EVENT);
    EXPECT_EQ(posted[0].wParam, static_cast<uintptr_t>(DriverEvent::DeferredTimeInfoBuffer));
    EXPECT_EQ(posted[0].lParam, 1);
    EXPECT_EQ(Log().outputReady.load(), 0);
    EXPECT_TRUE(section->HandleMessage(posted[0]));
    posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_BLOCK_READY);
    EXPECT_EQ(posted[0].wParam, 5u);  // from the copied time record
    EXPECT_EQ(BlockRow(0, 0)[0], -0.5f);

    // directProcess 0 without time info: posted (1, h); the time comes from getSamplePosition.
    Switch(0, 0, false);
    posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].wParam, static_cast<uintptr_t>(DriverEvent::DeferredBuffer));
    EXPECT_EQ(posted[0].lParam, 0);
    section->HandleMessage(posted[0]);
    posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].wParam, 9u);
    EXPECT_EQ(BlockRow(0, 1)[0], 0.5f);
    EXPECT_EQ(Log().samplePositions.load(), 1);

    // directProcess 1 without time info: at once, through getSamplePosition.
    Script().samplePositionResult = ASE_NotPresent;
    Switch(1, 1, false);
    posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_BLOCK_READY);
    EXPECT_EQ(Log().outputReady.load(), 3);

    // Any other directProcess value drops the buffer without a word.
    Switch(0, 2, true);
    Switch(0, 2, false);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(Log().outputReady.load(), 3);
    EXPECT_EQ(BlockIndex.load(), 3);
}

TEST_F(CaptureControlTest, DeferredEventsFromAnEarlierCaptureAreDropped) {
    Script().preferredSize = 64;
    OpenFake();
    ClickASIO(true);
    Switch(0, 0, true);
    Switch(1, 0, false);
    auto stale = Drain();
    ASSERT_EQ(stale.size(), 2u);
    const int32_t ring = RingWritePos.load();

    ClickASIO(false);  // stop
    ClickASIO(true);   // and a new capture
    for (const PostedMessage& m : stale) section->HandleMessage(m);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(RingWritePos.load(), ring);
    EXPECT_EQ(control->DroppedStaleEvents(), 2u);

    // Also after a reset request.
    Switch(0, 0, true);
    stale = Drain();
    Message(kAsioResetRequest, 0);
    DrainAndHandle();
    section->HandleMessage(stale[0]);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(control->DroppedStaleEvents(), 3u);

    // While processing pending messages in a stop, queued buffers are dropped too.
    ClickASIO(false);
    ClickASIO(true);
    Switch(0, 0, true);
    form.sbRecord.down = true;
    host.onProcessMessages = [this] { DrainAndHandle(); };
    ClickASIO(false);
    EXPECT_EQ(control->DroppedStaleEvents(), 4u);
    EXPECT_EQ(RingWritePos.load(), ring);
}

TEST_F(CaptureControlTest, GuardsStopAWholePass) {
    Script().preferredSize = 64;
    OpenFake();
    ClickASIO(true);
    FragmentHoldOff = true;
    Switch(0, 1);
    FragmentHoldOff = false;
    ClosingFlag = 1;
    Switch(0, 1);
    Switch(0, 0);
    DrainAndHandle();
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(Log().outputReady.load(), 0);
    EXPECT_EQ(RingWritePos.load(), 0);
    EXPECT_EQ(BlockIndex.load(), 0);
    EXPECT_EQ(AsioTickCounter.load(), 0);
}

TEST_F(CaptureControlTest, RecordsTheBlocksAsStored) {
    Script().preferredSize = 64;
    OpenFake();
    ClickASIO(true);
    for (int c = 0; c < 8; ++c) {
        std::vector<int32_t> v(64);
        for (int i = 0; i < 64; ++i) v[i] = (c + 1) * 1000000 + i;
        FillInt32(c, 0, v);
    }
    MuteFlags[2] = 1;
    const std::string all = dir.str() + "all.wav";
    const std::string one = dir.str() + "one.wav";
    WavCreate(all, 48000, 8);
    Switch(0, 1);
    WavClose();
    SelectedChannel = 2;
    WavCreate(one, 48000, 1);
    Switch(0, 1);
    WavClose();

    auto read = [](const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<float> samples((bytes.size() - kWavHeaderBytes) / 4);
        std::memcpy(samples.data(), bytes.data() + kWavHeaderBytes, samples.size() * 4);
        return samples;
    };
    const auto a = read(all);
    ASSERT_EQ(a.size(), 64u * 8);
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 8; ++c) {
            const float expected =
                c == 2 ? 0.0f : static_cast<float>(((c + 1) * 1000000 + i) / 2147483647.0L);
            ASSERT_EQ(a[i * 8 + c], expected) << i << "," << c;
        }
    const auto o = read(one);
    ASSERT_EQ(o.size(), 64u);
    EXPECT_EQ(o[3], static_cast<float>((2000000 + 3) / 2147483647.0L));
}

// A file layer over real files whose writes take their time, as a disk
// behind a full page cache does.
class SlowFileSystem final : public WavFileSystem {
  public:
    int Create(const std::string& name, std::unique_ptr<WavFileHandle>& out) override {
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        out = std::make_unique<File>(fd);
        return 0;
    }

  private:
    struct File final : WavFileHandle {
        explicit File(int fd) : fd_(fd) {}
        ~File() override {
            if (fd_ >= 0) ::close(fd_);
        }
        int Write(const void* data, std::size_t size, std::size_t& written) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const ssize_t n = ::write(fd_, data, size);
            written = n > 0 ? static_cast<std::size_t>(n) : 0;
            return written == size ? 0 : EIO;
        }
        int WriteAt(uint64_t offset, const void* data, std::size_t size) override {
            return ::pwrite(fd_, data, size, static_cast<off_t>(offset)) ==
                           static_cast<ssize_t>(size)
                       ? 0
                       : EIO;
        }
        int Truncate(uint64_t size) override {
            return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
        }
        int Close() override {
            const int fd = fd_;
            fd_ = -1;
            return ::close(fd) == 0 ? 0 : errno;
        }
        int fd_;
    };
};

// Buffers delivered faster than a slow disk takes them: a delivery the
// driver marks as freewheeling waits for room in the recording and loses
// nothing; any other is never held up, and what does not fit is dropped and
// counted.
TEST_F(CaptureControlTest, OnlyAFreewheelDeliveryWaitsForRoomInTheRecording) {
    Script().preferredSize = 512;
    OpenFake();
    ClickASIO(true);
    SlowFileSystem slow;
    WavSetFileSystem(&slow);
    WavSetRingBytes(1 << 16);  // four buffers of eight channels
    constexpr int kBuffers = 40;
    for (const bool freewheel : {false, true}) {
        SCOPED_TRACE(freewheel);
        const std::string path = dir.str() + (freewheel ? "freewheel.wav" : "real-time.wav");
        WavCreate(path, 48000, 8);
        for (int b = 0; b < kBuffers; ++b) {
            FakeSwitch s;
            s.half = b & 1;
            s.time.timeInfo.flags = kSystemTimeValid | (freewheel ? kFreewheelDelivery : 0);
            control->AsioDriver()->future(fake::kFakeSelectorSwitch, &s);
            Drain();
        }
        const WavCloseResult closed = WavClose();
        if (freewheel) {
            EXPECT_EQ(closed.droppedAppends, 0u);
            EXPECT_EQ(closed.dataBytes, uint64_t{kBuffers} * 512 * 32);
        } else {
            EXPECT_GT(closed.droppedAppends, 0u);
            EXPECT_EQ(closed.dataBytes + closed.droppedBytes, uint64_t{kBuffers} * 512 * 32);
        }
    }
}

TEST_F(CaptureControlTest, SampleRateNoticeIsShownOnTheWindowThread) {
    OpenFake();
    ClickASIO(true);
    for (double rate : {44100.0, 44100.5, 192000.0}) {
        control->AsioDriver()->future(fake::kFakeSelectorRateChange, &rate);
    }
    EXPECT_TRUE(host.events.empty());  // nothing shown from the driver's call
    EXPECT_TRUE(DrainAndHandle().empty());
    // A line each, never a box: a recording may run unattended.
    EXPECT_TRUE(host.information.empty());
    EXPECT_EQ(host.events,
              (std::vector<std::string>{"The sample rate has been changed to 44100",
                                        "The sample rate has been changed to 44100.5",
                                        "The sample rate has been changed to 192000"}));
    EXPECT_EQ(SampleRate, 48000);  // unchanged until the next start
}

TEST_F(CaptureControlTest, AutoConnectTimerAndControlPanel) {
    struct Case {
        int32_t index;
        uint8_t connect;
        bool opened, started;
    };
    const Case cases[] = {
        {0, 1, true, true}, {0, 0, true, false}, {-1, 1, false, false}, {2, 1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        section->ReleaseDriver();
        form.sbASIO.down = false;
        ASIO_Index = c.index;
        Connect = c.connect;
        form.ASIOTimer.enabled = true;
        section->ASIOTimerTimer();
        EXPECT_FALSE(form.ASIOTimer.enabled);
        EXPECT_EQ(control->AsioDriver() != nullptr, c.opened);
        EXPECT_EQ(control->DriverStarted(), c.started);
        EXPECT_EQ(form.DriverCombo.itemIndex, c.index < 2 ? c.index : -1);
    }
    section->ReleaseDriver();
    section->sbDriverClick();
    EXPECT_EQ(Log().controlPanel.load(), 0);
    OpenFake();
    section->sbDriverClick();
    EXPECT_EQ(Log().controlPanel.load(), 1);
}

TEST(SampleConversion, RoundsOnceAsExtendedPrecisionDoes) {
    auto reference = [](int32_t v) {
        return static_cast<float>(static_cast<long double>(v) / 2147483647.0L);
    };
    // 2147483583 / 2147483647 in double lies exactly on a float midpoint:
    // rounding the double again would give the wrong float.
    for (int32_t v : {0, 1, -1, 2147483647, INT_MIN, 1073741824, 2147483583, -2147483583,
                      2147483455, -2147483455, 8388607 * 256, -8388608 * 256}) {
        EXPECT_EQ(ConvertAsioSample(v), reference(v)) << v;
    }
    uint32_t x = 12345;
    for (int i = 0; i < 1000000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const auto v = static_cast<int32_t>(x);
        ASSERT_EQ(ConvertAsioSample(v), reference(v)) << v;
    }
    const uint8_t packed[] = {0x56, 0x34, 0x92};
    EXPECT_EQ(ReadInt24LE(packed), static_cast<int32_t>(0x92345600u));
}

// The run converter gives ConvertAsioSample's float for every sample: the
// midpoints at each place of a group of four, a tail, any alignment.
TEST(SampleConversion, RunsConvertAsOneByOne) {
    std::vector<int32_t> values = {
        0, 1, -1, 2147483647, INT_MIN, 1073741824, -1073741824, 8388607 * 256, -8388608 * 256};
    for (int place = 0; place < 4; ++place) {
        for (int k = 0; k < 4; ++k) values.push_back(k == place ? 2147483583 : k * 1000 + 7);
        for (int k = 0; k < 4; ++k) values.push_back(k == place ? -2147483455 : -k * 999);
    }
    uint32_t x = 987654321;
    for (int i = 0; i < 1 << 20; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        values.push_back(static_cast<int32_t>(x));
    }
    std::vector<uint8_t> bytes(values.size() * 4 + 3);
    for (int offset = 0; offset < 4; ++offset) {
        std::memcpy(bytes.data() + offset, values.data(), values.size() * 4);
        for (const size_t n : {values.size(), values.size() - 1, size_t{3}, size_t{0}}) {
            std::vector<float> out(n + 1, -7.0f);
            ConvertAsioSamples(bytes.data() + offset, static_cast<int32_t>(n), out.data());
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(out[i], ConvertAsioSample(values[i])) << values[i] << " at " << i;
            EXPECT_EQ(out[n], -7.0f);  // nothing past the run
        }
    }
}

}  // namespace
}  // namespace echolad
