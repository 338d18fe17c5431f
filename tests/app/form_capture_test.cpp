// SPDX-License-Identifier: GPL-3.0-or-later
// The window driven through its handlers with the real signal-generator
// driver (loaded through libopenasio.so from a registry file of the test):
// capture, recordings of one and eight channels read back with libsndfile
// (rate, channels, the generator's tones and phases), mute, the fragment in
// time order, closing while recording, the automatic connection at start and
// a driver whose module has gone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/form/spectrum_form.h"
#include "capture/capture_control.h"
#include "capture/openasio_host.h"
#include "capture/store.h"
#include "drivers/fake/fake_driver.h"
#include "drivers/generator/generator.h"
#include "recording/wav_file.h"
#include "shared_state/view_state.h"
#include "tests/app/form_test_support.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;
using test::ReadText;

constexpr char kTestGeneratorName[] = "Генератор сигналов";

struct WavData {
    int channels = 0;
    int rate = 0;
    int64_t frames = 0;
    std::vector<float> samples;
    float at(int64_t frame, int channel) const {
        return samples[static_cast<std::size_t>(frame) * channels + channel];
    }
};

WavData ReadWav(const fs::path& path) {
    WavData data;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr) << " " << path;
    if (f == nullptr) return data;
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    data.channels = info.channels;
    data.rate = info.samplerate;
    data.frames = info.frames;
    data.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
    EXPECT_EQ(sf_readf_float(f, data.samples.data(), info.frames), info.frames);
    sf_close(f);
    // The header's sizes agree with the file: whole frames, nothing beyond.
    EXPECT_EQ(fs::file_size(path), 44u + data.samples.size() * 4u);
    return data;
}

// One bin of the discrete Fourier transform of `count` frames of a channel
// from `first`, at a frequency that is a whole number of cycles over them:
// amplitude and phase of the sine component (cosine reference).
std::complex<double> Bin(const WavData& wav, int channel, int64_t first, int64_t count,
                         double frequency) {
    std::complex<double> sum = 0.0;
    for (int64_t n = 0; n < count; ++n) {
        const double angle =
            -2.0 * std::numbers::pi * frequency * static_cast<double>(n) / wav.rate;
        sum += static_cast<double>(wav.at(first + n, channel)) *
               std::complex<double>(std::cos(angle), std::sin(angle));
    }
    return sum * (2.0 / static_cast<double>(count));
}

double PhaseDegrees(std::complex<double> z) {
    return std::arg(z) * 180.0 / std::numbers::pi;
}

double WrapDegrees(double d) {
    while (d > 180.0) d -= 360.0;
    while (d <= -180.0) d += 360.0;
    return d;
}

std::vector<fs::path> WavFilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FormCapture : public test::FormFixture {
  protected:
    FormCapture() : FormFixture("form-capture") {}
    static void SetUpTestSuite() { ASSERT_TRUE(LoadOpenAsio()) << "libopenasio.so not found"; }
    static void TearDownTestSuite() { FreeOpenAsio(); }

    void SetUp() override {
        ResetViewState();
        ResetCaptureStore();
        UseRegistry(generator::kGeneratorTestClsid, "echolad_generator.so");
    }
    void TearDown() override {
        if (form) Close();
        ResetCaptureStore();
        FormFixture::TearDown();
    }

    // A registry with one driver of the given class and module file.
    void UseRegistry(const Guid& clsid, const std::string& module,
                     const std::string& name = kTestGeneratorName) {
        FormFixture::UseRegistry(name, FormatGuid(clsid), module);
    }
    // Opens the driver (line 0) and starts capture.
    void Connect() {
        ASSERT_EQ(form->Model().DriverCombo.items.size(), 1u);
        form->DriverComboSelect(0);
        ASSERT_TRUE(form->Model().sbASIO.enabled);
        form->Click(Button::sbASIO);
        ASSERT_TRUE(form->Capture().DriverStarted());
    }
    // The window's message loop for a while.
    void Run(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            form->DrainMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        form->DrainMessages();
    }
    // The message loop until the driver has delivered `frames` more frames
    // (whole passes of the driver's buffer size), however busy the machine.
    void RunFrames(int64_t frames) {
        const uint32_t from = CaptureControl::PassCount();
        const int64_t size = form->Capture().BufferSize();
        ASSERT_GT(size, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (static_cast<int64_t>(CaptureControl::PassCount() - from) * size < frames) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the driver stalled";
            Run(std::chrono::milliseconds(5));
        }
    }
    fs::path records() const { return dir.path() / "ЗАПИСИ"; }
};

TEST_F(FormCapture, GeneratorRecordedForTwoSecondsCarriesItsTonesAndPhases) {
    Start();
    Connect();
    EXPECT_EQ(SampleRate, 48000);
    EXPECT_TRUE(form->Model().ImageFrq[5].visible);  // the 48 kHz scales
    EXPECT_TRUE(form->Model().ImageK[5].visible);
    EXPECT_FALSE(form->Model().DriverCombo.enabled);
    EXPECT_TRUE(form->Model().sbRecord.enabled);
    EXPECT_TRUE(form->Model().sbFrame.enabled);
    const uint32_t heldBefore = CaptureControl::HeldPasses();
    RunFrames(48000 / 5);

    // Two seconds of passes, each appended to the file; the generator is paced
    // by the clock, so no more than the time between the clicks.
    const auto recordFrom = std::chrono::steady_clock::now();
    form->Click(Button::sbRecord);
    ASSERT_TRUE(RecordingFlag.load());
    RunFrames(2 * 48000);
    form->Click(Button::sbRecord);
    const double recordSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - recordFrom).count();
    const int64_t slack = form->Capture().BufferSize();  // a pass under way at a click
    EXPECT_FALSE(RecordingFlag.load());
    form->Click(Button::sbASIO);
    EXPECT_FALSE(form->Capture().DriverStarted());
    EXPECT_TRUE(form->Model().DriverCombo.enabled);
    // Every block reached the analysis but those still held when the next pass
    // came (counted); at most a rotation's worth was still queued at the stop.
    EXPECT_GT(form->AnalysedBlocks() + (CaptureControl::HeldPasses() - heldBefore), 150u);
    Close();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();

    const auto files = WavFilesIn(records());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].stem().string().size(), 15u);
    const WavData wav = ReadWav(files[0]);
    ASSERT_EQ(wav.channels, 8);
    ASSERT_EQ(wav.rate, 48000);
    EXPECT_GE(wav.frames, 2 * 48000 - slack);
    EXPECT_LE(wav.frames, static_cast<int64_t>(48000 * recordSeconds) + slack);
    ASSERT_GE(wav.frames, 48000);

    // One second (1 Hz bins): the common 1 kHz tone of amplitude 0.25 lags
    // (k - 1) x 45 degrees behind channel 1; the channel tone k x 1500 Hz has
    // amplitude 0.125; a bin between the tones holds only noise (-80 dBFS).
    const std::complex<double> reference = Bin(wav, 0, 0, 48000, 1000.0);
    for (int c = 0; c < 8; ++c) {
        const std::complex<double> common = Bin(wav, c, 0, 48000, 1000.0);
        EXPECT_NEAR(std::abs(common), 0.25, 0.005) << "channel " << c + 1;
        EXPECT_NEAR(WrapDegrees(PhaseDegrees(common) - PhaseDegrees(reference) + 45.0 * c), 0.0,
                    0.5)
            << "channel " << c + 1;
        EXPECT_NEAR(std::abs(Bin(wav, c, 0, 48000, 1500.0 * (c + 1))), 0.125, 0.005)
            << "channel " << c + 1;
        if (c < 7) {
            EXPECT_LT(std::abs(Bin(wav, c, 0, 48000, 1234.0)), 0.001) << c + 1;
        }
    }
}

TEST_F(FormCapture, OneChannelRecordingLocksTheChannelButtonsUntilCaptureStops) {
    Start();
    form->Click(Button::sbChannel3);
    Connect();
    form->Click(Button::sbRecord);
    ASSERT_TRUE(RecordingFlag.load());
    for (int k = 0; k < 8; ++k) EXPECT_EQ(form->Model().sbChannel[k].enabled, k == 2);
    EXPECT_FALSE(form->Model().sbChannelAll.enabled);
    form->Click(Button::sbChannel5);  // disabled: nothing
    EXPECT_EQ(SelectedChannel.load(), 3);
    form->Click(Button::sbFrame);  // refused while recording
    EXPECT_FALSE(fs::exists(records() / "Фрагмент.wav"));
    RunFrames(48000 / 2 + form->Capture().BufferSize());

    // Stopping capture raises the record button and finishes the file.
    form->Click(Button::sbASIO);
    EXPECT_FALSE(form->Model().sbRecord.down);
    EXPECT_FALSE(RecordingFlag.load());
    for (const auto& button : form->Model().sbChannel) EXPECT_TRUE(button.enabled);
    EXPECT_TRUE(form->Model().sbChannelAll.enabled);

    const auto files = WavFilesIn(records());
    ASSERT_EQ(files.size(), 1u);
    const WavData wav = ReadWav(files[0]);
    ASSERT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 48000);
    ASSERT_GE(wav.frames, 24000);
    // Channel 3: the common tone and its own 4500 Hz tone (0.1 s, 10 Hz bins).
    EXPECT_NEAR(std::abs(Bin(wav, 0, 0, 4800, 1000.0)), 0.25, 0.005);
    EXPECT_NEAR(std::abs(Bin(wav, 0, 0, 4800, 4500.0)), 0.125, 0.005);
    EXPECT_LT(std::abs(Bin(wav, 0, 0, 4800, 1500.0)), 0.002);  // not channel 1
}

TEST_F(FormCapture, ClosingWhileRecordingLeavesAReadableFileWithTheMutedChannelSilent) {
    Start();
    form->Click(Button::sbMute2);
    Connect();
    form->Click(Button::sbRecord);
    RunFrames(48000 / 3);
    Close();  // the driver is released first, then the file is finished
    EXPECT_FALSE(RecordingFlag.load());
    EXPECT_TRUE(host.errors.empty());

    const auto files = WavFilesIn(records());
    ASSERT_EQ(files.size(), 1u);
    const WavData wav = ReadWav(files[0]);
    ASSERT_EQ(wav.channels, 8);
    ASSERT_GT(wav.frames, 4800);
    bool silent = true;
    for (int64_t i = 0; i < wav.frames; ++i) silent = silent && wav.at(i, 1) == 0.0f;
    EXPECT_TRUE(silent);
    EXPECT_NEAR(std::abs(Bin(wav, 0, 0, 4800, 1000.0)), 0.25, 0.005);
    EXPECT_NEAR(std::abs(Bin(wav, 2, 0, 4800, 1000.0)), 0.25, 0.005);
    // The ring keeps the real samples of the muted channel.
    const int32_t newest = (RingWritePos.load() + kRingPositions - 1) % kRingPositions;
    float peak = 0.0f;
    for (int32_t i = 0; i < 4800; ++i) {
        peak = std::max(peak,
                        std::abs(ChannelRing[1][(newest - i + kRingPositions) % kRingPositions]));
    }
    EXPECT_GT(peak, 0.3f);
}

TEST_F(FormCapture, FragmentHoldsTheNewestSamplesLastInTimeOrder) {
    Start();
    form->Click(Button::sbChannel1);
    form->DriverComboSelect(0);
    ASSERT_NE(form->Capture().AsioDriver(), nullptr);
    // The generator's test mode: 7 buffers (3584 frames) as fast as the
    // intake takes them, then none, so the dump reads settled rings (the
    // drained block messages order the intake's writes before the reads).
    // Seven, so that the burst never laps the eight blocks the analysis reads.
    // A first start without buffers makes the channels' sample types known,
    // so that the burst of the second start is not skipped as unknown.
    IOpenASIO* driver = form->Capture().AsioDriver();
    int32_t buffers = 0;
    ASSERT_EQ(driver->future(generator::kGeneratorSelectorTestBuffers, &buffers), ASE_SUCCESS);
    form->Click(Button::sbASIO);
    ASSERT_TRUE(form->Capture().DriverStarted());
    form->Click(Button::sbASIO);
    buffers = 7;
    ASSERT_EQ(driver->future(generator::kGeneratorSelectorTestBuffers, &buffers), ASE_SUCCESS);
    const uint32_t passesBefore = CaptureControl::PassCount();
    form->Click(Button::sbASIO);
    ASSERT_TRUE(form->Capture().DriverStarted());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CaptureControl::PassCount() - passesBefore < 7 &&
           std::chrono::steady_clock::now() < deadline) {
        Run(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(CaptureControl::PassCount() - passesBefore, 7u);
    Run(std::chrono::milliseconds(20));
    form->Click(Button::sbFrame);
    EXPECT_FALSE(form->Model().sbFrame.enabled);
    EXPECT_TRUE(form->Model().WriteFrameTimer.enabled);
    form->Click(Button::sbFrame);  // disabled until the timer fires
    form->WriteFrameTimerTimer();
    EXPECT_TRUE(form->Model().sbFrame.enabled);
    form->Click(Button::sbASIO);
    EXPECT_TRUE(host.errors.empty());

    const WavData wav = ReadWav(records() / "Фрагмент.wav");
    ASSERT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 48000);
    ASSERT_EQ(wav.frames, 1048575);
    // 3584 frames of capture after a fresh store: the file's end holds the
    // generator's signal without a seam (3456 frames: whole cycles of both
    // tones), its beginning the silence of the ring that was never written.
    const int64_t tail = wav.frames - 3456;
    EXPECT_NEAR(std::abs(Bin(wav, 0, tail, 3456, 1000.0)), 0.25, 0.005);
    EXPECT_NEAR(std::abs(Bin(wav, 0, tail, 3456, 1500.0)), 0.125, 0.005);
    bool silentStart = true;
    for (int64_t i = 0; i < 48000; ++i) silentStart = silentStart && wav.at(i, 0) == 0.0f;
    EXPECT_TRUE(silentStart);
}

TEST_F(FormCapture, SavedDriverAndConnectStartCaptureByThemselves) {
    std::ofstream(settingsPath(), std::ios::binary)
        << "[Spectrum]\nASIO_Index=0\n[Settings]\nConnect=1\n";
    Start();
    ASSERT_TRUE(form->Model().ASIOTimer.enabled);
    form->ASIOTimerTimer();
    EXPECT_FALSE(form->Model().ASIOTimer.enabled);
    EXPECT_EQ(form->Model().DriverCombo.itemIndex, 0);
    EXPECT_TRUE(form->Model().sbASIO.down);
    EXPECT_TRUE(form->Capture().DriverStarted());
    EXPECT_EQ(form->Model().LabelSPR.caption, "Дискрет : 48000");
    Run(std::chrono::milliseconds(100));
    Close();
    const std::string text = ReadText(settingsPath());
    EXPECT_NE(text.find("ASIO_Index=0"), std::string::npos) << text;
    EXPECT_NE(text.find("Connect=1"), std::string::npos) << text;
}

TEST_F(FormCapture, ADriverWhoseModuleHasGoneIsNotListed) {
    UseRegistry(generator::kGeneratorTestClsid, "echolad_removed.so");
    std::ofstream(settingsPath(), std::ios::binary)
        << "[Spectrum]\nASIO_Index=0\n[Settings]\nConnect=1\n";
    Start();
    EXPECT_TRUE(form->Model().DriverCombo.items.empty());
    EXPECT_FALSE(form->Model().ASIOTimer.enabled);  // 0 is not below 0 drivers
    EXPECT_FALSE(form->Model().sbASIO.enabled);
    Close();
    EXPECT_NE(ReadText(settingsPath()).find("ASIO_Index=-1"), std::string::npos);
    EXPECT_TRUE(host.errors.empty());
}

// The scripted fake driver: its script and log live in the module, which the
// host library loads by the same path.
fake::FakeDriverState& FakeState() {
    static fake::FakeDriverState* state = [] {
        const std::string path =
            std::string(ECHOLAD_BINARY_DIR) + "/bin/drivers/echolad_fake_driver.so";
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto get = module != nullptr ? reinterpret_cast<EcholadFakeDriverStateFunction>(
                                           dlsym(module, ECHOLAD_FAKE_STATE_NAME))
                                     : nullptr;
        return get != nullptr ? get() : nullptr;
    }();
    return *state;
}

TEST_F(FormCapture, DriverMessagesReachTheirHandlersThroughTheQueue) {
    UseRegistry(fake::kFakeClsid, "echolad_fake_driver.so", "Fake");
    fake::ResetFakeDriverState(FakeState());
    Start();
    Connect();
    IOpenASIO* driver = form->Capture().AsioDriver();
    // A deferred buffer: WM_DRIVER_EVENT, then WM_BLOCK_READY from the window
    // thread itself, then the analysis.
    const uint64_t analysed = form->AnalysedBlocks();
    fake::FakeSwitch deferred;
    deferred.directProcess = 0;
    driver->future(fake::kFakeSelectorSwitch, &deferred);
    form->DrainMessages();
    form->DrainMessages();
    EXPECT_EQ(form->AnalysedBlocks(), analysed + 1);
    // The rate-change notice is shown on the window thread.
    double rate = 44100.0;
    driver->future(fake::kFakeSelectorRateChange, &rate);
    EXPECT_TRUE(host.events.empty());
    form->DrainMessages();
    EXPECT_TRUE(host.informations.empty());  // no box
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_NE(host.events[0].find("44100"), std::string::npos) << host.events[0];
}

TEST_F(FormCapture, ADriverThatGoesAwayWhileRecordingLeavesTheRecordingReadable) {
    UseRegistry(fake::kFakeClsid, "echolad_fake_driver.so", "Fake");
    fake::ResetFakeDriverState(FakeState());
    Start();
    Connect();
    form->Click(Button::sbRecord);
    ASSERT_TRUE(RecordingFlag.load());
    IOpenASIO* driver = form->Capture().AsioDriver();
    for (int i = 0; i < 4; ++i) {
        fake::FakeSwitch buffer;
        buffer.half = i % 2;
        ASSERT_EQ(driver->future(fake::kFakeSelectorSwitch, &buffer), ASE_SUCCESS);
    }
    // The device is unplugged: the driver asks for a reset and cannot be
    // opened again.
    FakeState().script.initResult = ASE_NotPresent;
    fake::FakeMessage reset;
    reset.selector = kAsioResetRequest;
    driver->future(fake::kFakeSelectorMessage, &reset);
    form->DrainMessages();
    EXPECT_EQ(form->Capture().AsioDriver(), nullptr);
    EXPECT_FALSE(form->Model().sbASIO.enabled);
    EXPECT_FALSE(form->Model().sbDriver.enabled);
    EXPECT_EQ(form->Model().lblBufferSize.caption, "");
    // The label says the driver did not come back; no box.
    EXPECT_NE(form->Model().LabelSPR.caption.find("не открылся"), std::string::npos);
    EXPECT_TRUE(host.errors.empty());

    // The recording is finished by its button and holds what came before.
    ASSERT_TRUE(form->Model().sbRecord.enabled);
    form->Click(Button::sbRecord);
    EXPECT_FALSE(RecordingFlag.load());
    for (const auto& button : form->Model().sbChannel) EXPECT_TRUE(button.enabled);
    const auto files = WavFilesIn(records());
    ASSERT_EQ(files.size(), 1u);
    const WavData wav = ReadWav(files[0]);
    EXPECT_EQ(wav.channels, 8);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.frames, 4 * 512);
    Close();
    EXPECT_TRUE(host.errors.empty());
}

// The intake's account of the driver's sample positions (512-frame buffers):
// a jump is time no buffer brought; a time that does not move on right after
// a jump takes the jump back (the late buffer read the next one's time) and
// counts a late cycle; one that does not move on otherwise is a period
// delivered twice; a position far back is a clock that started anew.
TEST_F(FormCapture, SamplePositionsAreAccountedAsLostRepeatedOrLate) {
    UseRegistry(fake::kFakeClsid, "echolad_fake_driver.so", "Fake");
    fake::ResetFakeDriverState(FakeState());
    Start();
    Connect();
    struct Row {
        const char* name;
        std::vector<int64_t> positions;
        uint64_t lost, repeated, late;
    };
    const Row rows[] = {
        {"in order", {0, 512, 1024, 1536}, 0, 0, 0},
        {"a buffer missed", {0, 512, 1536, 2048}, 512, 0, 0},
        {"a late cycle", {0, 1024, 1024, 1536}, 0, 0, 1},
        {"a period twice", {0, 512, 512, 1024}, 0, 512, 0},
        {"half a period again", {0, 512, 768, 1280}, 0, 256, 0},
        {"late, then missed", {0, 1024, 1024, 2048}, 512, 0, 1},
        {"a clock that starts anew", {8192, 8704, 0, 512}, 0, 0, 0},
    };
    // Each row far below the one before: its clock starts anew.
    int64_t base = int64_t{1} << 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint64_t lost = SkippedFrames.load(), repeated = RepeatedFrames.load(),
                       late = LateCycles.load();
        IOpenASIO* driver = form->Capture().AsioDriver();
        int half = 0;
        for (const int64_t position : row.positions) {
            fake::FakeSwitch buffer;
            buffer.half = half;
            half ^= 1;
            buffer.time.timeInfo.flags = kSamplePositionValid;
            buffer.time.timeInfo.samplePosition = AsioFromInt64(base + position);
            ASSERT_EQ(driver->future(fake::kFakeSelectorSwitch, &buffer), ASE_SUCCESS);
        }
        form->DrainMessages();
        EXPECT_EQ(SkippedFrames.load() - lost, row.lost);
        EXPECT_EQ(RepeatedFrames.load() - repeated, row.repeated);
        EXPECT_EQ(LateCycles.load() - late, row.late);
        base /= 2;
    }
    Close();
}

// A reset request under a running recording ends its file there, with its
// header; capture started again with sbRecord still down goes on in the next
// file of the same name. A gap in the driver's sample positions is counted.
TEST_F(FormCapture, ARecordingCutByAResetGoesOnInItsNextFile) {
    UseRegistry(fake::kFakeClsid, "echolad_fake_driver.so", "Fake");
    fake::ResetFakeDriverState(FakeState());
    Start();
    Connect();
    form->Click(Button::sbRecord);
    ASSERT_TRUE(RecordingFlag.load());
    const auto deliver = [this](std::initializer_list<int64_t> positions) {
        IOpenASIO* driver = form->Capture().AsioDriver();
        int half = 0;
        for (const int64_t position : positions) {
            fake::FakeSwitch buffer;
            buffer.half = half;
            half ^= 1;
            buffer.time.timeInfo.flags = kSamplePositionValid;
            buffer.time.timeInfo.samplePosition = AsioFromInt64(position);
            ASSERT_EQ(driver->future(fake::kFakeSelectorSwitch, &buffer), ASE_SUCCESS);
        }
    };
    const uint64_t skipped = SkippedFrames.load();
    // The fourth buffer comes one buffer late: 512 frames lost by the driver.
    deliver({0, 512, 1024, 2048});
    EXPECT_EQ(SkippedFrames.load() - skipped, 512u);

    fake::FakeMessage reset;
    reset.selector = kAsioResetRequest;
    form->Capture().AsioDriver()->future(fake::kFakeSelectorMessage, &reset);
    form->DrainMessages();
    // The file is finished while sbRecord stays down.
    EXPECT_FALSE(RecordingFlag.load());
    EXPECT_TRUE(form->Model().sbRecord.down);
    auto files = WavFilesIn(records());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadWav(files[0]).frames, 4 * 512);

    // Capture again, as the user brings it back: sbASIO up (no buffers), down.
    form->Click(Button::sbASIO);
    form->Click(Button::sbASIO);
    ASSERT_TRUE(form->Capture().DriverStarted());
    ASSERT_TRUE(RecordingFlag.load());
    deliver({90000, 90512});
    // A new capture's first position is no gap.
    EXPECT_EQ(SkippedFrames.load() - skipped, 512u);
    form->Click(Button::sbRecord);
    EXPECT_FALSE(RecordingFlag.load());

    files = WavFilesIn(records());
    ASSERT_EQ(files.size(), 2u);
    std::sort(files.begin(), files.end());
    const std::string first = files[0].stem().string();
    EXPECT_EQ(files[1].filename().string(), first + "_2.wav");
    EXPECT_EQ(ReadWav(files[0]).frames, 4 * 512);
    EXPECT_EQ(ReadWav(files[1]).frames, 2 * 512);
    Close();
    EXPECT_TRUE(host.errors.empty());
}

}  // namespace
}  // namespace echolad
