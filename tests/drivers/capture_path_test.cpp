// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK and WAV-file drivers on the program's main capture path: the
// bundled registry file lists them, the capture control (DriverComboChange,
// sbASIOClick, the reset path) opens and runs them, the intake fills the
// capture store and the recording (recording/wav_file.h).
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/form/driver_section.h"
#include "capture/capture_control.h"
#include "capture/driver_counters.h"
#include "capture/openasio_host.h"
#include "capture/store.h"
#include "drivers/jack/jack_driver.h"
#include "platform/registry.h"
#include "recording/wav_file.h"
#include "shared_state/view_state.h"
#include "tests/drivers/jack_test_support.h"
#include "tests/support/temp_dir.h"

namespace echolad {
namespace {

const std::string kBinDir = std::string(ECHOLAD_BINARY_DIR) + "/bin";
const std::string kDriverDir = kBinDir + "/drivers";

class NullHost : public FormHost {
  public:
    void ProcessMessages() override {}
    void ShowInformation(const std::string& text) override { information.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void LogEvent(const std::string& line) override { events.push_back(line); }
    std::vector<std::string> information, errors, events;
};

template <class Done>
bool Until(double seconds, Done&& done, auto&& each) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        each();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class CapturePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "echolad");
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ResetCaptureStore();
        ResetViewState();
        ASSERT_TRUE(LoadOpenAsio(kBinDir + "/" + kOpenAsioLibraryName));
        // The registry file the build writes for the bundled drivers.
        ConfigureRegistry(RegistryLocations{
            {kDriverDir + "/echolad-drivers.reg"}, kDriverDir, (dir_ / "windows").string()});
        CaptureCallbacks callbacks;
        callbacks.ShowScales = [](int32_t) {};
        callbacks.ResetSyncCounters = [] {};
        control_ = std::make_unique<CaptureControl>(queue_);
        section_ = std::make_unique<DriverSection>(form_, host_, *control_, callbacks);
        section_->FormCreate();
    }
    void TearDown() override {
        if (section_) section_->ReleaseDriver();
        section_.reset();
        control_.reset();
        WavClose();
        SetRegistryLocations(DefaultRegistryLocations());
    }

    int LineOf(const std::string& name) const {
        const auto& items = form_.DriverCombo.items;
        const auto it = std::find(items.begin(), items.end(), name);
        return it == items.end() ? -1 : static_cast<int>(it - items.begin());
    }
    void Choose(const std::string& name) {
        form_.DriverCombo.itemIndex = LineOf(name);
        section_->DriverComboChange();
    }
    void ClickASIO(bool down) {
        form_.sbASIO.down = down;
        section_->sbASIOClick();
    }
    // What the window's message loop does: drain and hand over.
    std::vector<PostedMessage> Pump() {
        std::vector<PostedMessage> driverEvents;
        PostedMessage m;
        while (queue_.Take(m)) {
            if (m.message == WM_DRIVER_EVENT) driverEvents.push_back(m);
            section_->HandleMessage(m);
        }
        return driverEvents;
    }
    DriverCounters Counters() {
        DriverCounters counters;
        if (control_->AsioDriver() != nullptr)
            control_->AsioDriver()->future(kFutureGetDriverCounters, &counters);
        return counters;
    }
    bool WaitForRing(int32_t frames, double seconds) {
        return Until(
            seconds, [&] { return RingWritePos.load(std::memory_order_relaxed) >= frames; },
            [&] { Pump(); });
    }

    test::TempDir temp_{"capture-path"};
    const std::filesystem::path& dir_ = temp_.path();
    FormModel form_;
    NullHost host_;
    MessageQueue queue_;
    std::unique_ptr<CaptureControl> control_;
    std::unique_ptr<DriverSection> section_;
};

// The JACK server's period back to what it was, whatever the test did.
class PeriodGuard {
  public:
    explicit PeriodGuard(test::SignalClient& client)
        : client_(client), period_(jack_get_buffer_size(client.client())) {}
    ~PeriodGuard() {
        jack_set_freewheel(client_.client(), 0);
        client_.SetBufferSize(period_);
    }
    uint32_t period() const { return period_; }

  private:
    test::SignalClient& client_;
    uint32_t period_;
};

// Checks recorded or stored frames against the signal client's output after
// the driver's and the intake's conversions; the first frame names the
// signal's frame through the ramp of channel 0. Returns the frames checked.
uint64_t ExpectSignal(const std::vector<std::vector<float>>& channels, uint64_t begin,
                      uint64_t end) {
    const int64_t frame0 = test::SignalFrameOf(channels[0][begin]);
    int mismatches = 0;
    for (uint64_t i = begin; i < end && mismatches < 10; ++i) {
        for (int c = 0; c < 8; ++c) {
            const float expected = test::AfterRoundTrip(
                test::TestSignal(c, static_cast<uint64_t>(frame0) + (i - begin)));
            const float got = channels[c][i];
            if (std::memcmp(&got, &expected, sizeof got) != 0) {
                ADD_FAILURE() << "frame " << i << " channel " << c << ": expected " << expected
                              << " got " << got;
                ++mismatches;
            }
        }
    }
    return end - begin;
}

std::vector<std::vector<float>> ReadWav(const std::string& path, SF_INFO& info) {
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<std::vector<float>> channels;
    if (f == nullptr) return channels;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    channels.assign(info.channels, std::vector<float>(static_cast<std::size_t>(info.frames)));
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            channels[c][i] = interleaved[static_cast<std::size_t>(i) * info.channels + c];
    return channels;
}

TEST_F(CapturePathTest, TheDriverListShowsBothModules) {
    EXPECT_GE(LineOf("JACK"), 0);
    EXPECT_GE(LineOf("Файл WAV"), 0);
}

TEST_F(CapturePathTest, JackSignalsReachTheCaptureStore) {
    ECHOLAD_NEED_JACK();
    test::SignalClient signal;
    ASSERT_TRUE(signal.ok());
    Choose("JACK");
    ASSERT_NE(control_->AsioDriver(), nullptr);
    EXPECT_TRUE(form_.sbASIO.enabled);
    EXPECT_EQ(form_.LabelSPR.caption,
              "Дискрет : " + std::to_string(jack_get_sample_rate(signal.client())));
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    ClickASIO(true);
    ASSERT_TRUE(control_->DriverStarted());
    EXPECT_EQ(SampleRate, static_cast<int32_t>(jack_get_sample_rate(signal.client())));
    ASSERT_TRUE(WaitForRing(48000, 20.0));
    ClickASIO(false);
    EXPECT_FALSE(control_->BuffersCreated());

    // The ring holds every frame since the reset; the first buffers of the
    // very first capture are skipped by the intake (no sample types known yet)
    // and stay zero.
    const int32_t end = RingWritePos.load();
    std::vector<std::vector<float>> ring(8);
    for (int c = 0; c < 8; ++c) ring[c].assign(ChannelRing[c], ChannelRing[c] + end);
    int32_t first = 0;
    while (first < end && ring[6][first] == 0.0f) ++first;
    ASSERT_LT(first, end / 2);
    EXPECT_GE(ExpectSignal(ring, first, end), 40000u);
}

// The server's period changes while the program records: no reset, the
// buffers stay at 512, and the recording is every frame the source sent, in
// order, once (the source plays its own frames in order, see
// jack_signal_client_main.cpp).
TEST_F(CapturePathTest, JackPeriodChangesWhileRecordingLoseNothing) {
    ECHOLAD_NEED_JACK();
    test::SignalClient signal("echolad-signal", true);
    ASSERT_TRUE(signal.ok());
    PeriodGuard guard(signal);
    const uint64_t rate = jack_get_sample_rate(signal.client());
    Choose("JACK");
    ASSERT_NE(control_->AsioDriver(), nullptr);
    // The block size the program takes, the server's period beside it.
    EXPECT_EQ(form_.lblBufferSize.caption, "Буфер: 512 (JACK 512)");
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    // A first start teaches the control the sample types (see above).
    ClickASIO(true);
    ASSERT_TRUE(WaitForRing(4096, 10.0));
    ClickASIO(false);
    ClickASIO(true);
    ASSERT_TRUE(control_->DriverStarted());
    ASSERT_TRUE(WaitForRing(RingWritePos.load() + 4096, 10.0));

    const std::string path = (dir_ / "periods.wav").string();
    WavCreate(path, static_cast<int32_t>(rate), 8);
    int resets = 0;
    auto pump = [&] {
        for (const PostedMessage& m : Pump())
            if (m.message == WM_DRIVER_EVENT &&
                m.wParam == static_cast<uintptr_t>(DriverEvent::ResetRequest))
                ++resets;
    };
    for (const uint32_t period : {64u, 4096u, 256u, 2048u, 128u, 1024u, 512u}) {
        ASSERT_TRUE(signal.SetBufferSize(period)) << period;
        const uint64_t until = Counters().buffersDelivered + 24;  // over 12288 frames
        ASSERT_TRUE(Until(
            20.0, [&] { return Counters().buffersDelivered >= until; }, pump))
            << period;
    }
    const DriverCounters counters = Counters();
    ClickASIO(false);
    const WavCloseResult closed = WavClose();
    EXPECT_EQ(closed.error, "");
    EXPECT_EQ(closed.droppedAppends, 0u);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(counters.fifoOverruns, 0u);

    SF_INFO info;
    const auto recorded = ReadWav(path, info);
    ASSERT_EQ(info.channels, 8);
    ASSERT_GE(info.frames, 7 * 24 * 512);
    EXPECT_EQ(info.frames % 512, 0);
    ExpectSignal(recorded, 0, static_cast<uint64_t>(info.frames));
    std::filesystem::remove(path);
}

// Many minutes of audio in seconds: JACK freewheels, the driver's process
// thread waits for room instead of losing a period, and every recorded sample
// is the conversion of what the signal client sent.
TEST_F(CapturePathTest, JackFreewheelRecordingIsSampleExact) {
    ECHOLAD_NEED_JACK();
#if defined(ECHOLAD_SANITIZED)
    constexpr uint64_t kSeconds = 40;
#else
    constexpr uint64_t kSeconds = 180;
#endif
    test::SignalClient signal;
    ASSERT_TRUE(signal.ok());
    PeriodGuard guard(signal);
    const uint64_t rate = jack_get_sample_rate(signal.client());
    Choose("JACK");
    ASSERT_NE(control_->AsioDriver(), nullptr);
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    // A first start teaches the control the sample types (see above).
    ClickASIO(true);
    ASSERT_TRUE(WaitForRing(4096, 10.0));
    ClickASIO(false);
    ClickASIO(true);
    ASSERT_TRUE(control_->DriverStarted());

    const std::string path = (dir_ / "freewheel.wav").string();
    // Freewheeling feeds the recording many times faster than real time, and
    // faster than a disk takes it: the program's ring fills, and the driver
    // marks its deliveries so that they wait for room rather than drop.
    WavCreate(path, static_cast<int32_t>(rate), 8);
    int32_t timing = 1;  // for the process thread's CPU figures printed below
    ASSERT_EQ(control_->AsioDriver()->future(kFutureJackProcessTiming, &timing), ASE_SUCCESS);
    const auto begin = std::chrono::steady_clock::now();
    const uint64_t size = static_cast<uint64_t>(control_->BufferSize());
    const uint64_t from = Counters().buffersDelivered * size;
    ASSERT_EQ(jack_set_freewheel(signal.client(), 1), 0);
    const bool sent = Until(
        120.0, [&] { return Counters().buffersDelivered * size >= from + kSeconds * rate; },
        [&] { Pump(); });
    jack_set_freewheel(signal.client(), 0);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_TRUE(sent);
    const DriverCounters counters = Counters();
    ClickASIO(false);
    const WavCloseResult closed = WavClose();
    EXPECT_EQ(closed.error, "");
    EXPECT_EQ(closed.droppedAppends, 0u);
    EXPECT_EQ(counters.fifoOverruns, 0u);

    SF_INFO info;
    const auto recorded = ReadWav(path, info);
    ASSERT_EQ(info.channels, 8);
    EXPECT_EQ(info.samplerate, static_cast<int>(rate));
    ASSERT_GE(static_cast<uint64_t>(info.frames), (kSeconds - 1) * rate);
    ExpectSignal(recorded, 0, static_cast<uint64_t>(info.frames));
    std::printf(
        "freewheel: %.1f s of audio in %.2f s; %llu buffers, process thread CPU per buffer "
        "mean %.2f us max %.2f us; callback-to-intake mean %.1f us max %.1f us; intake "
        "mean %.1f us\n",
        static_cast<double>(info.frames) / rate, wall,
        static_cast<unsigned long long>(counters.buffersDelivered),
        counters.processCpuNanosTotal / 1e3 / std::max<uint64_t>(counters.processCycles, 1),
        counters.processCpuNanosMax / 1e3,
        counters.latencyNanosTotal / 1e3 / std::max<uint64_t>(counters.buffersDelivered, 1),
        counters.latencyNanosMax / 1e3,
        counters.intakeNanosTotal / 1e3 / std::max<uint64_t>(counters.buffersDelivered, 1));
    std::filesystem::remove(path);
}

// The WAV-file driver replays the fixture through the host; the recording is
// bit-exact against the fixture, loop after loop.
TEST_F(CapturePathTest, WavFileReplayRecordsBitExact) {
    const std::string fixture = std::string(ECHOLAD_FIXTURES_DIR) + "/drivers/replay-8ch-24bit.wav";
    constexpr int kBuffers = 200;
    std::ofstream(dir_ / "echolad" / "wavfile-driver.ini")
        << "file=" << fixture << "\ntest_mode=1\ntest_buffers=" << kBuffers << "\n";
    Choose("Файл WAV");
    ASSERT_NE(control_->AsioDriver(), nullptr);
    EXPECT_EQ(form_.LabelSPR.caption, "Дискрет : 48000");
    ClickASIO(true);  // teaches the control the sample types
    ClickASIO(false);
    // The driver's count runs on over both captures: the first one may have
    // delivered some buffers already.
    const uint64_t deliveredBefore = Counters().buffersDelivered;
    const std::string path = (dir_ / "replay.wav").string();
    WavCreate(path, 48000, 8);
    ClickASIO(true);
    ASSERT_TRUE(control_->DriverStarted());
    ASSERT_TRUE(Until(
        20.0, [&] { return Counters().buffersDelivered >= deliveredBefore + kBuffers; },
        [&] { Pump(); }));
    ClickASIO(false);
    const WavCloseResult closed = WavClose();
    EXPECT_EQ(closed.droppedAppends, 0u);

    SF_INFO fixtureInfo, recordedInfo;
    const auto original = ReadWav(fixture, fixtureInfo);
    const auto recorded = ReadWav(path, recordedInfo);
    ASSERT_EQ(recordedInfo.channels, 8);
    ASSERT_EQ(recordedInfo.frames, static_cast<sf_count_t>(kBuffers) * 512);
    int mismatches = 0;
    for (sf_count_t i = 0; i < recordedInfo.frames && mismatches < 10; ++i)
        for (int c = 0; c < 8; ++c) {
            const float want = original[c][static_cast<std::size_t>(i % fixtureInfo.frames)];
            const float got = recorded[c][static_cast<std::size_t>(i)];
            if (std::memcmp(&want, &got, sizeof got) != 0) {
                ADD_FAILURE() << "frame " << i << " channel " << c << ": " << got << " != " << want;
                ++mismatches;
            }
        }
}

// No JACK server of that name: the driver opens and waits for one; the window
// says so where the driver's labels are, in the status and in one line, and
// capture can be started to pick the server up when it comes.
TEST_F(CapturePathTest, JackWithoutAServerSaysItWaits) {
    const char* saved = std::getenv("JACK_DEFAULT_SERVER");
    const std::string before = saved != nullptr ? saved : "";
    const std::string absent = "echolad-absent-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
    Choose("JACK");
    ASSERT_NE(control_->AsioDriver(), nullptr);
    EXPECT_TRUE(form_.sbASIO.enabled);
    EXPECT_NE(form_.LabelSPR.caption.find(absent), std::string::npos) << form_.LabelSPR.caption;
    EXPECT_EQ(form_.LabelSPR.colour, kColourRed);
    EXPECT_NE(form_.captureStatus.find("не отвечает"), std::string::npos) << form_.captureStatus;
    ASSERT_EQ(host_.events.size(), 1u);
    section_->StatusTimerTimer();
    EXPECT_EQ(host_.events.size(), 1u);  // told once
    section_->ReleaseDriver();
    if (before.empty())
        ::unsetenv("JACK_DEFAULT_SERVER");
    else
        ::setenv("JACK_DEFAULT_SERVER", before.c_str(), 1);
}

// A saved file that is gone: the driver opens all the same (its panel must be
// reachable), its reason stands where its labels are, and a start is refused
// with that reason, leaving the driver list usable.
TEST_F(CapturePathTest, WavFileWhoseFileIsGoneOpensAndSaysWhy) {
    std::ofstream(dir_ / "echolad" / "wavfile-driver.ini")
        << "file=" << (dir_ / "gone.wav").string() << "\n";
    Choose("Файл WAV");
    ASSERT_NE(control_->AsioDriver(), nullptr);
    EXPECT_TRUE(form_.sbASIO.enabled);
    EXPECT_TRUE(form_.sbDriver.enabled);
    EXPECT_NE(form_.LabelSPR.caption.find("gone.wav"), std::string::npos) << form_.LabelSPR.caption;
    EXPECT_EQ(form_.LabelSPR.colour, kColourRed);
    EXPECT_NE(form_.captureStatus.find("gone.wav"), std::string::npos) << form_.captureStatus;
    ClickASIO(true);
    EXPECT_FALSE(control_->BuffersCreated());
    ASSERT_FALSE(host_.events.empty());
    EXPECT_NE(host_.events.back().find("gone.wav"), std::string::npos) << host_.events.back();
    ClickASIO(false);
    EXPECT_TRUE(form_.DriverCombo.enabled);
}

}  // namespace
}  // namespace echolad
