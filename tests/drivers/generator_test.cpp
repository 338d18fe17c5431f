// SPDX-License-Identifier: GPL-3.0-or-later
// The signal generator driver through the capture control: captured values
// against the generator's formula, counters and messages, pacing, and a
// change of rate while running going through the reset request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "capture/capture_control.h"
#include "capture/store.h"
#include "drivers/generator/generator.h"
#include "shared_state/view_state.h"
#include "tests/capture/capture_test_support.h"

namespace echolad {
namespace {

namespace gen = echolad::generator;

class GeneratorTest : public test::CaptureControlFixture {
  protected:
    GeneratorTest() : CaptureControlFixture(8192) {}
    void SetUp() override {
        CaptureControlFixture::SetUp();
        Open(1);  // the test generator
    }
};

// The buffer-at-a-time source gives the formula's values: whole-hertz tones
// from the table, other frequencies and the sweep through the formula.
TEST(GeneratorSignalSource, FollowsTheFormula) {
    struct Case {
        const char* name;
        int32_t rate;
        double commonFrequency;
        double toneFrequency;  // of channel 3
        int64_t n0;
    };
    const Case cases[] = {
        {"defaults", 48000, 1000.0, 4500.0, 0},
        {"late start", 44100, 1000.0, 4500.0, int64_t{1} << 33},
        {"tone above the rate", 8000, 1000.0, 12000.0, 123457},
        {"fractional tone", 96000, 997.5, 4500.25, 777},
        {"192 kHz", 192000, 1000.0, 4500.0, 191999},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gen::GeneratorSettings s;
        s.sampleRate = k.rate;
        s.commonFrequency = k.commonFrequency;
        s.channels[2].toneFrequency = k.toneFrequency;
        gen::SignalSource source;
        source.Prepare(s);
        std::vector<double> out(700);
        for (int c = 0; c < 8; ++c) {
            source.Fill(c, k.n0, static_cast<int32_t>(out.size()), out.data());
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], gen::SignalValue(s, c, k.n0 + static_cast<int64_t>(i)), 1e-12)
                    << "channel " << c << " sample " << i;
        }
    }
}

TEST_F(GeneratorTest, ReportsItsFormat) {
    IOpenASIO* d = control->AsioDriver();
    int32_t mn = 0, mx = 0, pref = 0, gran = 0;
    d->getBufferSize(&mn, &mx, &pref, &gran);
    EXPECT_EQ(mn, 64);
    EXPECT_EQ(mx, 8192);
    EXPECT_EQ(pref, 512);
    EXPECT_EQ(gran, 64);
    double rate = 0;
    d->getSampleRate(&rate);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(d->canSampleRate(8000), ASE_OK);
    EXPECT_EQ(d->canSampleRate(192000), ASE_OK);
    EXPECT_NE(d->canSampleRate(7999), ASE_OK);
    EXPECT_NE(d->canSampleRate(192001), ASE_OK);
    EXPECT_EQ(form.lblBufferSize.caption, "Буфер     : 512");
    EXPECT_EQ(form.LabelSPR.caption, "Дискрет : 48000");
    int32_t in = 0, out = 0;
    d->getChannels(&in, &out);
    EXPECT_EQ(in, 8);
    // An unknown class is refused by the module and by the host library.
    IOpenASIO* none = nullptr;
    const Guid unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_LT(OpenAsioCreateFunction()(&unknown, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(GeneratorTest, CapturedSamplesFollowTheFormula) {
    // Eight passes a capture: with nobody taking the messages while the test
    // mode runs, a ninth would find its block still held.
    constexpr int32_t kPasses = 8;
    constexpr int32_t kSize = 512;
    int32_t n = kPasses;
    // A first capture: its first buffers may come before the sample types
    // are known (they are read after start) and are then skipped.
    ASSERT_EQ(control->AsioDriver()->future(gen::kGeneratorSelectorTestBuffers, &n), ASE_SUCCESS);
    uint32_t before = CaptureControl::PassCount();
    ClickASIO(true);
    ASSERT_TRUE(WaitPasses(before, kPasses));
    ClickASIO(false);
    auto posted = Drain();
    ASSERT_EQ(posted.size(), static_cast<std::size_t>(kPasses));
    EXPECT_EQ(SampleRate, 48000);

    // The second capture continues the ring and the blocks and knows the types.
    const int32_t ringStart = RingWritePos.load();
    const int32_t blockStart = BlockIndex.load();
    EXPECT_EQ(ringStart, kPasses * kSize);
    EXPECT_EQ(blockStart, kPasses % 8);
    MuteFlags[4] = 1;
    ASSERT_EQ(control->AsioDriver()->future(gen::kGeneratorSelectorTestBuffers, &n), ASE_SUCCESS);
    before = CaptureControl::PassCount();
    ClickASIO(true);
    ASSERT_TRUE(WaitPasses(before, kPasses));
    ClickASIO(false);

    posted = Drain();
    ASSERT_EQ(posted.size(), static_cast<std::size_t>(kPasses));
    for (int p = 0; p < kPasses; ++p) {
        EXPECT_EQ(posted[p].message, WM_BLOCK_READY);
        EXPECT_EQ(posted[p].lParam, (blockStart + p) % 8);
        EXPECT_EQ(posted[p].sequence, before + 1 + p);
        EXPECT_EQ(posted[p].wParam, 0u);  // high word of the sample position
        EXPECT_EQ(BlockPass[posted[p].lParam].load() >= posted[p].sequence, true);
    }
    EXPECT_EQ(AsioTickCounter.load(), 2 * kPasses * 1024);

    const gen::GeneratorSettings settings;  // the test generator's defaults
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        const double bound = gen::NoiseBound(settings, c) + 1e-6;
        double noisePower = 0.0;
        for (int64_t k = 0; k < int64_t{kPasses} * kSize; ++k) {
            const float got = ChannelRing[c][(ringStart + k) % kRingPositions];
            const double want = gen::SignalValue(settings, c, k);
            ASSERT_NEAR(got, want, bound) << k;
            noisePower += (got - want) * (got - want);
        }
        // White noise at -80 dBFS rms (float rounding adds far less).
        const double rms = std::sqrt(noisePower / (kPasses * kSize));
        EXPECT_GT(rms, 0.7e-4);
        EXPECT_LT(rms, 1.3e-4);
        // The last eight passes are in the blocks, as in the ring (zeros when muted).
        for (int p = kPasses - 8; p < kPasses; ++p) {
            const float* row = BlockRow(c, (blockStart + p) % 8);
            for (int i = 0; i < kSize; ++i) {
                const float ring = ChannelRing[c][(ringStart + p * kSize + i) % kRingPositions];
                ASSERT_EQ(row[i], c == 4 ? 0.0f : ring) << p << "," << i;
            }
        }
    }
    // The phase of the common tone: channel k lags channel 1 by (k - 1) x 45 degrees.
    EXPECT_NEAR(gen::SignalValue(settings, 2, 0), -0.25, 1e-12);
}

TEST_F(GeneratorTest, PacesBuffersAtTheNominalRate) {
    gen::GeneratorSettings fast;
    fast.sampleRate = 192000;
    fast.bufferSize = 64;
    ASSERT_EQ(control->AsioDriver()->future(gen::kGeneratorSelectorSetSettings, &fast),
              ASE_SUCCESS);
    section->RefreshDriverStatus();
    EXPECT_EQ(form.lblBufferSize.caption, "Буфер     : 64");
    constexpr uint32_t kPasses = 60;
    const uint32_t before = CaptureControl::PassCount();
    const uint32_t heldBefore = CaptureControl::HeldPasses();
    const auto t0 = std::chrono::steady_clock::now();
    ClickASIO(true);
    EXPECT_EQ(SampleRate, 192000);
    ASSERT_TRUE(WaitPasses(before, kPasses));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    ClickASIO(false);
    // Buffer m is due at start + (m + 1) x 64 / 192000 s: never early.
    EXPECT_GE(std::chrono::duration<double>(elapsed).count(), kPasses * 64 / 192000.0);
    // Every pass is either posted or, when its block was still held, counted.
    const auto posted = Drain();
    EXPECT_EQ(posted.size() + (CaptureControl::HeldPasses() - heldBefore),
              CaptureControl::PassCount() - before);
}

TEST_F(GeneratorTest, RateChangeWhileRunningGoesThroughAReset) {
    ClickASIO(true);
    ASSERT_TRUE(control->DriverStarted());
    gen::GeneratorSettings changed;
    changed.sampleRate = 96000;
    control->AsioDriver()->future(gen::kGeneratorSelectorSetSettings, &changed);
    ClickASIO(false);  // disposes, then the queued reset request is handled
    bool reset = false;
    for (const PostedMessage& m : Drain())
        if (m.message == WM_DRIVER_EVENT &&
            m.wParam == static_cast<uintptr_t>(DriverEvent::ResetRequest)) {
            reset = true;
            section->HandleMessage(m);
        }
    EXPECT_TRUE(reset);
    EXPECT_NE(control->AsioDriver(), nullptr);
    EXPECT_FALSE(control->DriverStarted());
    // A change of the signals alone needs no reset.
    ClickASIO(true);
    gen::GeneratorSettings quiet;
    quiet.channels[0].toneAmplitude = 0.0;
    control->AsioDriver()->future(gen::kGeneratorSelectorSetSettings, &quiet);
    ClickASIO(false);
    for (const PostedMessage& m : Drain())
        EXPECT_FALSE(m.message == WM_DRIVER_EVENT &&
                     m.wParam == static_cast<uintptr_t>(DriverEvent::ResetRequest));
}

// New signals (the panel's answer, here through the settings selector) reach
// the running capture at once: within two buffers of the change every sample
// follows them, without a stop, a reset or another buffer size.
TEST_F(GeneratorTest, NewSignalsTakeEffectWhileCapturing) {
    ClickASIO(true);
    ASSERT_TRUE(control->DriverStarted());
    uint32_t before = CaptureControl::PassCount();
    ASSERT_TRUE(WaitPasses(before, 2));
    gen::GeneratorSettings silent;
    for (auto& c : silent.channels) c = gen::ChannelSignal{0.0, 0.0, 0.0, 0.0, -200.0, 0.0};
    ASSERT_EQ(control->AsioDriver()->future(gen::kGeneratorSelectorSetSettings, &silent),
              ASE_SUCCESS);
    before = CaptureControl::PassCount();
    ASSERT_TRUE(WaitPasses(before, 3));
    ClickASIO(false);
    for (const PostedMessage& m : Drain())
        EXPECT_FALSE(m.message == WM_DRIVER_EVENT && m.wParam == 0) << "no reset for signals";
    const int32_t end = RingWritePos.load();
    for (int c = 0; c < 8; ++c)
        for (int k = 1; k <= 512; ++k)
            ASSERT_EQ(ChannelRing[c][(end - k + kRingPositions) % kRingPositions], 0.0f)
                << c << "," << k;
    // And back: the next change is taken as well.
    ClickASIO(true);
    gen::GeneratorSettings loud;
    ASSERT_EQ(control->AsioDriver()->future(gen::kGeneratorSelectorSetSettings, &loud),
              ASE_SUCCESS);
    ASSERT_EQ(control->AsioDriver()->future(gen::kGeneratorSelectorSetSettings, &silent),
              ASE_SUCCESS);
    ASSERT_EQ(control->AsioDriver()->future(gen::kGeneratorSelectorSetSettings, &loud),
              ASE_SUCCESS);
    before = CaptureControl::PassCount();
    ASSERT_TRUE(WaitPasses(before, 3));
    ClickASIO(false);
    Drain();
    double power = 0.0;
    const int32_t end2 = RingWritePos.load();
    for (int k = 1; k <= 512; ++k) {
        const float v = ChannelRing[0][(end2 - k + kRingPositions) % kRingPositions];
        power += v * v;
    }
    EXPECT_GT(power, 0.0);
}

// A host that does not take time information gets bufferSwitch, and the
// sample position of each half from getSamplePosition.
namespace plain_host {
IOpenASIO* gDriver = nullptr;
std::atomic<int> gSwitches{0};
std::atomic<int64_t> gPositionSum{0};
std::atomic<int> gBadPositions{0};
void BufferSwitch(int32_t half, ASIOBool direct) {
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    const int n = gSwitches.load(std::memory_order_relaxed);
    if (gDriver->getSamplePosition(&position, &stamp) != ASE_OK ||
        AsioToInt64(position) != int64_t{n} * 256 || half != (n & 1) || direct != 1 ||
        AsioToInt64(stamp) <= 0)
        gBadPositions.fetch_add(1, std::memory_order_relaxed);
    gPositionSum.fetch_add(AsioToInt64(position), std::memory_order_relaxed);
    gSwitches.fetch_add(1, std::memory_order_relaxed);
}
void RateChange(double) {}
int32_t Message(int32_t selector, int32_t value, void*, double*) {
    return selector == kAsioSelectorSupported && value == kAsioResetRequest ? 1 : 0;
}
ASIOTime* TimeInfo(ASIOTime*, int32_t, ASIOBool) {
    gBadPositions.fetch_add(1000, std::memory_order_relaxed);
    return nullptr;
}
}  // namespace plain_host

TEST_F(GeneratorTest, PlainBufferSwitchForAHostWithoutTimeInfo) {
    section->ReleaseDriver();
    IOpenASIO* d = nullptr;
    Guid clsid{};
    ParseGuid(test::kGeneratorTestClsidText, clsid);
    ASSERT_EQ(OpenAsioCreateFunction()(&clsid, &d), 0);
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    ASIOCallbacks callbacks{&plain_host::BufferSwitch, &plain_host::RateChange,
                            &plain_host::Message, &plain_host::TimeInfo};
    ASIOBufferInfo infos[8];
    for (int c = 0; c < 8; ++c) infos[c] = ASIOBufferInfo{1, c, {nullptr, nullptr}};
    // Sizes outside 64..8192 and channels it does not have are refused.
    EXPECT_LT(d->createBuffers(infos, 8, 32, &callbacks), 0);
    EXPECT_LT(d->createBuffers(infos, 8, 16384, &callbacks), 0);
    infos[7].channelNum = 8;
    EXPECT_LT(d->createBuffers(infos, 8, 256, &callbacks), 0);
    infos[7].channelNum = 7;
    ASSERT_EQ(d->createBuffers(infos, 8, 256, &callbacks), ASE_OK);
    EXPECT_LT(d->createBuffers(infos, 8, 256, &callbacks), 0);  // twice
    ASIOChannelInfo info{};
    info.channel = 3;
    info.isInput = 1;
    ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    EXPECT_EQ(info.isActive, ASIOTrue);
    int32_t n = 6;
    d->future(gen::kGeneratorSelectorTestBuffers, &n);
    plain_host::gDriver = d;
    ASSERT_EQ(d->start(), ASE_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (plain_host::gSwitches.load() < 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no seventh
    EXPECT_EQ(d->stop(), ASE_OK);
    EXPECT_EQ(plain_host::gSwitches.load(), 6);
    EXPECT_EQ(plain_host::gBadPositions.load(), 0);
    // Half 1 of channel 0 holds the last buffer: samples 1280..1535.
    const gen::GeneratorSettings settings;
    const auto* last = static_cast<const int32_t*>(infos[0].buffers[1]);
    EXPECT_NEAR(last[0] / 2147483647.0, gen::SignalValue(settings, 0, 1280), 2e-4);
    EXPECT_EQ(d->disposeBuffers(), ASE_OK);
    EXPECT_EQ(d->Release(), 0u);
}

TEST(GeneratorSettingsText, RoundTripsAndConfinesValues) {
    gen::GeneratorSettings s;
    s.sampleRate = 44100;
    s.bufferSize = 256;
    s.channels[3].toneFrequency = 1234.5;
    s.channels[7].sweepAmplitude = 0.0;
    const gen::GeneratorSettings back = gen::SettingsFromText(gen::SettingsToText(s));
    EXPECT_EQ(back.sampleRate, 44100);
    EXPECT_EQ(back.bufferSize, 256);
    EXPECT_EQ(back.channels[3].toneFrequency, 1234.5);
    EXPECT_EQ(back.channels[7].sweepAmplitude, 0.0);
    const gen::GeneratorSettings bad =
        gen::SettingsFromText("[Generator]\nSampleRate=5\nBufferSize=100\n");
    EXPECT_EQ(bad.sampleRate, 48000);
    EXPECT_EQ(bad.bufferSize, 512);
}

// Numbers no one would type, in the file and through the settings selector:
// each is confined before it is converted or multiplied, so nothing
// overflows (the sanitizer build checks the float-to-int conversions) and
// every sample stays a finite number within the channel's amplitudes.
TEST(GeneratorSettingsText, ExtremeNumbersAreConfinedBeforeUse) {
    const gen::GeneratorSettings fromText = gen::SettingsFromText(
        "[Generator]\nSampleRate=1e300\nBufferSize=-1e20\nCommonFrequency=1e308\n"
        "SweepStart=-1e308\nSweepSeconds=1e308\n"
        "[Channel1]\nToneFrequency=1e308\nToneAmplitude=1e308\nCommonPhase=-1e308\n"
        "NoiseDbfs=1e308\nCommonAmplitude=-5\n");
    EXPECT_EQ(fromText.sampleRate, 48000);
    EXPECT_EQ(fromText.bufferSize, 512);
    EXPECT_EQ(fromText.commonFrequency, 96000.0);
    EXPECT_EQ(fromText.sweepStart, 100.0);  // not above 0: the default sweep
    EXPECT_EQ(fromText.sweepSeconds, 10.0);
    EXPECT_EQ(fromText.channels[0].toneFrequency, 96000.0);
    EXPECT_EQ(fromText.channels[0].toneAmplitude, 1.0);
    EXPECT_EQ(fromText.channels[0].commonPhaseDegrees, -360.0);
    EXPECT_EQ(fromText.channels[0].noiseDbfs, 0.0);
    EXPECT_EQ(fromText.channels[0].commonAmplitude, 0.0);

    gen::GeneratorSettings nan;
    const double q = std::nan("");
    nan.commonFrequency = nan.sweepStart = nan.sweepEnd = nan.sweepSeconds = q;
    for (gen::ChannelSignal& c : nan.channels)
        c.commonAmplitude = c.commonPhaseDegrees = c.toneFrequency = c.toneAmplitude = c.noiseDbfs =
            c.sweepAmplitude = q;
    nan.channels[7].sweepAmplitude = 0.5;
    const gen::GeneratorSettings confined = gen::Confined(nan);
    EXPECT_EQ(confined.channels[2].toneFrequency, 0.0);
    EXPECT_EQ(confined.channels[2].toneAmplitude, 0.0);
    EXPECT_EQ(confined.channels[2].noiseDbfs, 0.0);
    EXPECT_EQ(confined.commonFrequency, 1.0);  // 0, then the lowest offered
    EXPECT_EQ(confined.sweepEnd, 20000.0);     // the default sweep

    // A sweep between equal frequencies has no phase (0 / 0): the default one.
    gen::GeneratorSettings flat;
    flat.sweepStart = flat.sweepEnd = 440.0;
    EXPECT_EQ(gen::Confined(flat).sweepStart, 100.0);

    for (const gen::GeneratorSettings& s : {fromText, confined}) {
        gen::SignalSource source;
        source.Prepare(s);
        std::vector<double> out(512);
        for (int c = 0; c < 8; ++c) {
            const gen::ChannelSignal& k = s.channels[c];
            const double most = k.commonAmplitude + k.toneAmplitude + k.sweepAmplitude + 1e-9;
            for (int64_t n0 : {int64_t{0}, int64_t{1} << 40}) {
                source.Fill(c, n0, static_cast<int32_t>(out.size()), out.data());
                for (double x : out) {
                    ASSERT_TRUE(std::isfinite(x)) << c;
                    ASSERT_LE(std::fabs(x), most) << c;
                }
            }
            EXPECT_TRUE(std::isfinite(gen::NoiseBound(s, c)));
        }
    }
}

}  // namespace
}  // namespace echolad
