// SPDX-License-Identifier: GPL-3.0-or-later
// The "JACK" driver on PipeWire's JACK library, against the private PipeWire
// and WirePlumber that scripts/test-services.sh starts (their runtime folder
// in ECHOLAD_TEST_PIPEWIRE_RUNTIME). ctest runs this program through
// `pw-jack`, as a user would run the program. Without that instance the
// tests skip, except under CI (CI=true), where they fail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "capture/driver_counters.h"
#include "drivers/jack/jack_driver.h"
#include "tests/drivers/jack_test_support.h"
#include "tests/support/temp_dir.h"

namespace echolad {
namespace {

using test::MiniHost;
using test::SignalClient;

// The library that answers jack_client_open: PipeWire's under pw-jack.
std::string JackLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

// Runs a PipeWire tool with fixed words as arguments; true on exit status 0.
bool Run(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
}

bool SetForcedQuantum(uint32_t frames) {
    return Run(
        {"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(frames)});
}

class PipeWireDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* runtime = std::getenv("ECHOLAD_TEST_PIPEWIRE_RUNTIME");
        const bool pipewire = JackLibraryPath().find("pipewire") != std::string::npos;
        if (runtime == nullptr || runtime[0] == '\0' || !pipewire) {
            if (test::RunningInCi()) FAIL() << "no private PipeWire (scripts/test-services.sh)";
            GTEST_SKIP() << "no private PipeWire under pw-jack (scripts/test-services.sh)";
        }
        // The private instance, never the user's: its runtime folder and bus.
        ::setenv("XDG_RUNTIME_DIR", runtime, 1);
        if (const char* bus = std::getenv("ECHOLAD_TEST_PIPEWIRE_BUS"))
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
        ::unsetenv("JACK_DEFAULT_SERVER");  // PipeWire's JACK has one "default" server
        ::unsetenv("PIPEWIRE_REMOTE");
        std::filesystem::create_directories(config_ / "echolad");
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        std::string none;  // the tests connect the signal themselves
        for (int k = 1; k <= kJackInputs; ++k) none += "in_" + std::to_string(k) + "=\n";
        std::ofstream(config_ / "echolad" / kJackSettingsFile) << none;
        ASSERT_TRUE(test::WaitForJackServer());
        module_ = std::make_unique<test::DriverModule>("echolad_jack.so");
        ASSERT_TRUE(module_->ok());
    }
    void TearDown() override { SetForcedQuantum(0); }
    IOpenASIO* OpenDriver() {
        IOpenASIO* driver = module_->Create(kJackDriverClsid);
        if (driver != nullptr && driver->init(nullptr) != ASIOTrue) {
            driver->Release();
            return nullptr;
        }
        return driver;
    }
    static DriverCounters Counters(IOpenASIO* driver) {
        DriverCounters counters;
        driver->future(kFutureGetDriverCounters, &counters);
        return counters;
    }
    test::TempDir temp_{"pipewire-test"};
    const std::filesystem::path& config_ = temp_.path();
    std::unique_ptr<test::DriverModule> module_;
};

bool WaitForPeriod(jack_client_t* client, uint32_t frames) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (jack_get_buffer_size(client) != frames) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// At PipeWire's default quantum (1024 frames), then forced to 256 and to
// 2048 while capturing: the eight inputs are in the graph, the host keeps
// 512-frame blocks, and within every stretch at one quantum each frame the
// source sent arrives once, in order. Frames PipeWire itself drops while it
// changes the quantum are counted and shown, not failed.
TEST_F(PipeWireDriverTest, EightInputsAndExactFramesAtTheDefaultAndForcedQuanta) {
    SignalClient signal("echolad-signal", true);
    ASSERT_TRUE(signal.ok());
    jack_client_t* control = signal.client();
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(jack_get_buffer_size(control), 1024u);  // PipeWire's default quantum
    // The driver's watch thread opens its client: the inputs appear when it has.
    const auto inputsShown = [&] {
        for (int k = 1; k <= kJackInputs; ++k)
            if (jack_port_by_name(control, ("echolad:in_" + std::to_string(k)).c_str()) == nullptr)
                return false;
        return true;
    };
    const auto shownBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!inputsShown() && std::chrono::steady_clock::now() < shownBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int k = 1; k <= kJackInputs; ++k)
        EXPECT_NE(jack_port_by_name(control, ("echolad:in_" + std::to_string(k)).c_str()), nullptr)
            << k;
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    constexpr uint64_t kStretch = 48000;  // a second at each quantum
    MiniHost host(4 * kStretch + (1 << 17));
    ASSERT_EQ(host.Start(driver), ASE_OK);
    EXPECT_EQ(host.bufferSize, 512);

    struct Stretch {
        uint32_t quantum;
        uint64_t begin, end;
    };
    std::vector<Stretch> stretches;
    for (const uint32_t quantum : {1024u, 256u, 2048u}) {
        if (quantum != 1024u) {
            ASSERT_TRUE(SetForcedQuantum(quantum));
            ASSERT_TRUE(WaitForPeriod(control, quantum)) << quantum;
        }
        // Past the change, then a stretch at this quantum alone.
        const uint64_t settle = host.frames.load() + 4 * 2048;
        ASSERT_TRUE(host.WaitForFrames(settle, 20.0)) << quantum;
        ASSERT_TRUE(host.WaitForFrames(settle + kStretch, 20.0)) << quantum;
        stretches.push_back({quantum, settle, host.frames.load()});
    }
    host.Stop();
    EXPECT_EQ(host.resetRequests.load(), 0);
    EXPECT_EQ(host.rateChanges.load(), 0);

    uint64_t checked = 0;
    for (const Stretch& s : stretches) {
        const test::SignalCheck check = test::CheckSignal(host, s.begin, s.end);
        EXPECT_EQ(check.mismatches + check.jumps, 0u) << "quantum " << s.quantum;
        checked += check.checked;
    }
    const test::SignalCheck whole =
        test::CheckSignal(host, test::FirstSignalFrame(host) + 2048, host.frames.load(), false);
    EXPECT_EQ(whole.mismatches, 0u);
    const DriverCounters counters = Counters(driver);
    EXPECT_EQ(counters.fifoOverruns, 0u);
    std::printf(
        "PipeWire (%s): %llu frames checked at quanta 1024, 256, 2048; %llu jumps in the "
        "source's frames across the changes; %llu xruns\n",
        JackLibraryPath().c_str(), static_cast<unsigned long long>(checked),
        static_cast<unsigned long long>(whole.jumps),
        static_cast<unsigned long long>(counters.xruns));
    driver->Release();
}

}  // namespace
}  // namespace echolad
