// SPDX-License-Identifier: GPL-3.0-or-later
// The "JACK" driver module against the real test server, driven through its
// IOpenASIO interface by a small host of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/driver_counters.h"
#include "capture/driver_status.h"
#include "drivers/jack/jack_driver.h"
#include "tests/drivers/jack_test_support.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace echolad {
namespace {

using test::MiniHost;
using test::SignalClient;

// Each test gets a settings folder of its own (the driver reads
// $XDG_CONFIG_HOME/echolad/jack-driver.ini).
class JackDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ECHOLAD_NEED_JACK();
        std::filesystem::create_directories(config_ / "echolad");
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        // Inputs left unconnected unless a test says otherwise: the tests
        // connect the signal client themselves.
        std::string none;
        for (int k = 1; k <= kJackInputs; ++k) none += "in_" + std::to_string(k) + "=\n";
        WriteSettings(none);
        module_ = std::make_unique<test::DriverModule>("echolad_jack.so");
        ASSERT_TRUE(module_->ok());
    }
    IOpenASIO* OpenDriver() {
        IOpenASIO* driver = module_->Create(kJackDriverClsid);
        if (driver != nullptr && driver->init(nullptr) != ASIOTrue) {
            driver->Release();
            return nullptr;
        }
        return driver;
    }
    void WriteSettings(const std::string& text) {
        std::ofstream(config_ / "echolad" / kJackSettingsFile) << text;
    }
    static std::string ClientOf(IOpenASIO* driver) {
        ASIOChannelInfo info{};
        info.channel = 0;
        info.isInput = ASIOTrue;
        driver->getChannelInfo(&info);
        return info.name;  // "in_1": the port, the client is "echolad" unless taken
    }
    static DriverCounters Counters(IOpenASIO* driver) {
        DriverCounters counters;
        EXPECT_EQ(driver->future(kFutureGetDriverCounters, &counters), ASE_SUCCESS);
        return counters;
    }
    test::TempDir temp_{"jack-test"};
    const std::filesystem::path& config_ = temp_.path();
    std::unique_ptr<test::DriverModule> module_;
};

// Releases a driver when a test ends, also through a failed assertion (a
// driver left open keeps its threads running into the process's exit).
struct Released {
    IOpenASIO*& driver;
    ~Released() {
        if (driver != nullptr) driver->Release();
        driver = nullptr;
    }
};

std::vector<std::string> ConnectionsOf(jack_client_t* client, const std::string& port) {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(client, port.c_str());
    if (p == nullptr) return names;
    if (const char** list = jack_port_get_all_connections(client, p)) {
        for (int i = 0; list[i] != nullptr; ++i) names.emplace_back(list[i]);
        jack_free(list);
    }
    return names;
}

TEST_F(JackDriverTest, ReportsTheServersRateBlocksOf512AndEightInt32Inputs) {
    SignalClient probe("echolad-probe-rate");
    ASSERT_TRUE(probe.ok());
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = -1;
    EXPECT_EQ(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    // Whatever the server's period: 512 preferred, any power of two from 64 to 8192.
    EXPECT_EQ(minSize, 64);
    EXPECT_EQ(maxSize, 8192);
    EXPECT_EQ(preferred, 512);
    EXPECT_EQ(granularity, -1);
    double rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, static_cast<double>(jack_get_sample_rate(probe.client())));
    int32_t inputs = 0, outputs = -1;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 8);
    EXPECT_EQ(outputs, 0);
    for (int c = 0; c < 8; ++c) {
        ASIOChannelInfo info{};
        info.channel = c;
        info.isInput = ASIOTrue;
        ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.type, ASIOSTInt32LSB);
        EXPECT_EQ(std::string(info.name), "in_" + std::to_string(c + 1));
    }
    ASIOChannelInfo missing{};
    missing.channel = 8;
    missing.isInput = ASIOTrue;
    EXPECT_EQ(driver->getChannelInfo(&missing), ASE_InvalidParameter);
    char name[32];
    driver->getDriverName(name);
    EXPECT_STREQ(name, "JACK");
    // The client and its eight ports are in the graph.
    for (int c = 1; c <= 8; ++c)
        EXPECT_NE(jack_port_by_name(probe.client(), ("echolad:in_" + std::to_string(c)).c_str()),
                  nullptr);
    driver->Release();
}

TEST_F(JackDriverTest, DeliversTheEightSignalsThroughTheRoundTrip) {
    SignalClient signal;
    ASSERT_TRUE(signal.ok());
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    int32_t timing = 1;  // for the process thread's CPU figures printed below
    ASSERT_EQ(driver->future(kFutureJackProcessTiming, &timing), ASE_SUCCESS);
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    constexpr uint64_t kFrames = 48000;  // one second
    MiniHost host(kFrames + 8192);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    ASSERT_TRUE(host.WaitForFrames(kFrames, 20.0));
    host.Stop();
    EXPECT_FALSE(host.overlap.load());

    const uint64_t frames = host.frames.load();
    // The first frames may still be silence from before the connection took
    // effect; from the first ramp value on, every frame follows the signal.
    uint64_t first = 0;
    while (first < frames && host.samples[0][first] == 0.0f && host.samples[6][first] == 0.0f)
        ++first;
    ASSERT_LT(first, frames / 2);
    const int64_t frame0 = test::SignalFrameOf(host.samples[0][first]);
    int mismatches = 0;
    for (uint64_t i = first; i < frames && mismatches < 10; ++i) {
        for (int c = 0; c < 8; ++c) {
            const float sent = test::TestSignal(c, static_cast<uint64_t>(frame0) + (i - first));
            const float expected = test::AfterRoundTrip(sent);
            const float got = host.samples[c][i];
            // Within one integer step of the int32 scale.
            if (!(std::fabs(static_cast<double>(got) - expected) <= 1.0 / 2147483647.0 + 1e-12 ||
                  got == expected)) {
                ADD_FAILURE() << "frame " << i << " channel " << c << ": sent " << sent
                              << " expected " << expected << " got " << got;
                ++mismatches;
            }
        }
    }
    // Time records: valid flags and positions one buffer apart.
    ASSERT_GE(host.positions.size(), 2u);
    for (std::size_t b = 1; b < host.positions.size(); ++b) {
        EXPECT_EQ(host.positions[b] - host.positions[b - 1], host.bufferSize) << "buffer " << b;
        EXPECT_EQ(host.flags[b] & (kSamplePositionValid | kSystemTimeValid),
                  kSamplePositionValid | kSystemTimeValid);
    }
    const DriverCounters counters = Counters(driver);
    EXPECT_EQ(counters.fifoOverruns, 0u);
    EXPECT_GE(counters.buffersDelivered, kFrames / static_cast<uint64_t>(host.bufferSize));
    ASSERT_GT(counters.processCycles, 0u);
    ASSERT_GT(counters.buffersDelivered, 0u);
    std::printf(
        "JACK driver, %llu cycles, %llu xruns: process thread CPU per buffer mean %.2f us, max "
        "%.2f us; "
        "callback-to-intake latency mean %.1f us, max %.1f us\n",
        static_cast<unsigned long long>(counters.processCycles),
        static_cast<unsigned long long>(counters.xruns),
        counters.processCpuNanosTotal / 1e3 / counters.processCycles,
        counters.processCpuNanosMax / 1e3,
        counters.latencyNanosTotal / 1e3 / counters.buffersDelivered,
        counters.latencyNanosMax / 1e3);
    driver->Release();
}

TEST_F(JackDriverTest, ConnectsOnceWhenTheClientIsMadeAndLeavesTheUsersChoiceAlone) {
    SignalClient signal;
    ASSERT_TRUE(signal.ok());
    // in_3 from the settings file: out_5 of the signal client; in_4 left alone.
    WriteSettings("# test\nin_3=" + signal.OutputName(4) + "\nin_4=\n");
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    jack_client_t* c = signal.client();
    const std::vector<std::string> automatic2{"system:capture_2"};
    // Made when the client is: in_2 automatically, in_3 as saved, in_4 not.
    EXPECT_EQ(ConnectionsOf(c, "echolad:in_2"), automatic2);
    EXPECT_EQ(ConnectionsOf(c, "echolad:in_3"), std::vector<std::string>{signal.OutputName(4)});
    EXPECT_TRUE(ConnectionsOf(c, "echolad:in_4").empty());
    // The user takes in_2 off its capture port and connects in_1 by hand;
    // capture starts twice: neither choice is undone.
    ASSERT_EQ(jack_disconnect(c, "system:capture_2", "echolad:in_2"), 0);
    ASSERT_EQ(jack_connect(c, signal.OutputName(0).c_str(), "echolad:in_1"), 0);
    for (int round = 0; round < 2; ++round) {
        MiniHost host(1 << 16);
        ASSERT_EQ(host.Start(driver), ASE_OK);
        ASSERT_TRUE(host.WaitForFrames(2048, 10.0));
        host.Stop();
    }
    const std::vector<std::string> in1 = ConnectionsOf(c, "echolad:in_1");
    EXPECT_NE(std::find(in1.begin(), in1.end(), signal.OutputName(0)), in1.end());
    EXPECT_TRUE(ConnectionsOf(c, "echolad:in_2").empty());
    EXPECT_EQ(ConnectionsOf(c, "echolad:in_3"), std::vector<std::string>{signal.OutputName(4)});
    EXPECT_TRUE(ConnectionsOf(c, "echolad:in_4").empty());
    for (int k = 5; k <= 8; ++k)
        EXPECT_EQ(ConnectionsOf(c, "echolad:in_" + std::to_string(k)),
                  std::vector<std::string>{"system:capture_" + std::to_string(k)});
    driver->Release();
}

// The server's period changes under a running capture, through every size
// from 64 to 4096: the host keeps its 512-frame blocks, hears of no reset,
// and gets every frame once, in order; a long period brings several blocks
// per cycle, a short one a block every few cycles.
TEST_F(JackDriverTest, BlocksStay512AndLoseNothingThroughPeriodChanges) {
    SignalClient signal("echolad-signal", true);
    ASSERT_TRUE(signal.ok());
    const uint32_t original = jack_get_buffer_size(signal.client());
    IOpenASIO* driver = OpenDriver();
    Released release{driver};
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    constexpr uint32_t kPeriods[] = {64, 128, 256, 1024, 2048, 4096, 128, 4096, 64, 512};
    constexpr uint64_t kFramesEach = 16384;
    MiniHost host(std::size(kPeriods) * (kFramesEach + 16384) + 65536);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    EXPECT_EQ(host.bufferSize, 512);
    ASSERT_TRUE(host.WaitForFrames(4096, 10.0));
    for (const uint32_t period : kPeriods) {
        ASSERT_TRUE(signal.SetBufferSize(period)) << period;
        // Cycles and blocks counted over a stretch at this period alone.
        const uint64_t settle = host.frames.load() + 2 * std::max<uint64_t>(period, 512);
        ASSERT_TRUE(host.WaitForFrames(settle, 10.0)) << period;
        const DriverCounters before = Counters(driver);
        ASSERT_TRUE(host.WaitForFrames(settle + kFramesEach, 20.0)) << period;
        const DriverCounters after = Counters(driver);
        const uint64_t cycles = after.processCycles - before.processCycles;
        const uint64_t blocks = after.buffersDelivered - before.buffersDelivered;
        // Frames in equal frames out, give or take one period and one block
        // at either end of the stretch.
        EXPECT_NEAR(static_cast<double>(blocks * 512), static_cast<double>(cycles * period),
                    2.0 * (512 + period))
            << "period " << period << ": " << cycles << " cycles, " << blocks << " blocks";
    }
    host.Stop();
    EXPECT_TRUE(signal.SetBufferSize(original));
    EXPECT_EQ(host.resetRequests.load(), 0);
    EXPECT_EQ(host.bufferSizeChanges.load(), 0);
    EXPECT_EQ(host.rateChanges.load(), 0);
    EXPECT_FALSE(host.overlap.load());

    // Past the first cycles after the connection (see the stuck host below).
    const uint64_t first = test::FirstSignalFrame(host) + 2048;
    const uint64_t frames = host.frames.load();
    ASSERT_LT(first, frames / 4);
    const test::SignalCheck check = test::CheckSignal(host, first, frames);
    EXPECT_EQ(check.mismatches, 0u);
    EXPECT_EQ(check.jumps, 0u);
    // The sample positions follow JACK's frame time: at least a block apart.
    // jackd2 moves its frame time back or forth at a period change (the
    // driver's positions run on there) and forth after a late cycle (kept:
    // it is the server's time line).
    for (std::size_t b = 1; b < host.positions.size(); ++b)
        ASSERT_GE(host.positions[b] - host.positions[b - 1], 512) << "buffer " << b;
    const DriverCounters counters = Counters(driver);
    EXPECT_EQ(counters.fifoOverruns, 0u);
    std::printf("period changes: %llu frames checked, %llu xruns\n",
                static_cast<unsigned long long>(check.checked),
                static_cast<unsigned long long>(counters.xruns));
}

TEST_F(JackDriverTest, CreateBuffersRefusesWhatTheDriverDoesNotHave) {
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    MiniHost host(1024);
    int32_t a = 0, b = 0, preferred = 0, d = 0;
    driver->getBufferSize(&a, &b, &preferred, &d);
    ASIOBufferInfo output[1] = {{ASIOFalse, 0, {nullptr, nullptr}}};
    EXPECT_LT(driver->createBuffers(output, 1, preferred, &host.callbacks), 0);
    ASIOBufferInfo ninth[1] = {{ASIOTrue, 8, {nullptr, nullptr}}};
    EXPECT_LT(driver->createBuffers(ninth, 1, preferred, &host.callbacks), 0);
    ASIOBufferInfo one[1] = {{ASIOTrue, 0, {nullptr, nullptr}}};
    for (const int32_t size : {0, 32, 500, 16384})  // not a power of two from 64 to 8192
        EXPECT_LT(driver->createBuffers(one, 1, size, &host.callbacks), 0) << size;
    EXPECT_LT(driver->start(), 0);  // no buffers
    ASSERT_EQ(driver->createBuffers(one, 1, preferred, &host.callbacks), ASE_OK);
    EXPECT_NE(one[0].buffers[0], nullptr);
    EXPECT_NE(one[0].buffers[1], nullptr);
    EXPECT_LT(driver->createBuffers(one, 1, preferred, &host.callbacks), 0);  // twice
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    driver->Release();
}

TEST_F(JackDriverTest, CaptureLatencyChangeIsReported) {
    test::SignalClient signal;
    ASSERT_TRUE(signal.ok());
    std::string settings;  // every input from the signal alone: no capture latency
    for (int k = 0; k < 8; ++k)
        settings += "in_" + std::to_string(k + 1) + "=" + signal.OutputName(k) + "\n";
    WriteSettings(settings);
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    MiniHost host(1 << 16);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    ASSERT_TRUE(host.WaitForFrames(2048, 10.0));
    int32_t before = -1, output = -1;
    driver->getLatencies(&before, &output);
    EXPECT_EQ(host.latencyChanges.load(), 0);
    // The dummy back-end's capture port brings a period of capture latency.
    ASSERT_EQ(jack_connect(signal.client(), "system:capture_1", "echolad:in_1"), 0);
    EXPECT_TRUE(host.WaitFor(host.latencyChanges, 10.0));
    int32_t after = -1;
    driver->getLatencies(&after, &output);
    EXPECT_GT(after, before);
    EXPECT_EQ(output, 0);
    host.Stop();
    driver->Release();
}

// A host stuck inside its buffer switch stalls JACK's process thread, which
// calls it. What the server does meanwhile is its own affair (a synchronous
// server waits for us, another runs on and skips our client); either way
// capture goes on afterwards, and wherever the time record's position jumps,
// it jumps by what the server ran past, so position and signal stay in step.
TEST_F(JackDriverTest, StuckHostStallsTheCycleAndTheTimeRecordStaysWithTheSignal) {
    SignalClient signal;
    ASSERT_TRUE(signal.ok());
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    MiniHost host(1 << 20);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    ASSERT_TRUE(host.WaitForFrames(4096, 10.0));
    const double rate = [&] {
        double r = 0;
        driver->getSampleRate(&r);
        return r;
    }();
    host.stallOnceMs.store(1500);
    const uint64_t before = host.frames.load();
    ASSERT_TRUE(host.WaitForFrames(before + static_cast<uint64_t>(rate), 30.0));
    host.Stop();
    EXPECT_FALSE(host.overlap.load());
    const DriverCounters counters = Counters(driver);
    EXPECT_EQ(counters.fifoOverruns, 0u);
    // The process callback times itself only when asked to.
    EXPECT_GT(counters.processCycles, 0u);
    EXPECT_EQ(counters.processCpuNanosTotal, 0u);

    // Signal frame minus sample position is the same for every buffer.
    const auto size = static_cast<uint64_t>(host.bufferSize);
    int64_t skipped = 0;
    // From the fourth block on: the first cycles after a connection may still
    // bring the source's previous period (the server orders the graph anew).
    constexpr std::size_t kFrom = 4;
    const int64_t offset =
        test::SignalFrameOf(host.samples[0][kFrom * size]) - host.positions[kFrom];
    for (std::size_t b = kFrom + 1; b < host.positions.size(); ++b) {
        const int64_t step = host.positions[b] - host.positions[b - 1];
        if (step != static_cast<int64_t>(size)) {
            skipped += step - static_cast<int64_t>(size);
            EXPECT_EQ(step % static_cast<int64_t>(size), 0) << "buffer " << b;
        }
        const int64_t here = test::SignalFrameOf(host.samples[0][b * size]) - host.positions[b];
        ASSERT_EQ(((here - offset) % 65536 + 65536) % 65536, 0) << "buffer " << b;
    }
    std::printf("stuck host: the server ran past %lld frames, %llu xruns\n",
                static_cast<long long>(skipped), static_cast<unsigned long long>(counters.xruns));
    driver->Release();
}

// A server of the test's own, so that it can go away and come back.
class PrivateServer {
  public:
    explicit PrivateServer(const std::string& name) : name_(name) {}
    ~PrivateServer() { Stop(); }
    bool Start(int rate = 48000) {
        // Synchronous, as the suite's server (scripts/test-services.sh).
        std::vector<std::string> args = {
            "jackd", "-n",  name_, "-r", "-S", "-d", "dummy", "-r", std::to_string(rate),
            "-p",    "512", "-C",  "8",  "-P", "8"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Answering yet? A busy machine may take a while; a server that
        // failed has exited. jackd2 holds at most eight servers a machine
        // ("Too many servers already active"): with other runs' servers up,
        // it waits for a place.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pid_ <= 0 && !Spawn(argv)) return false;
            jack_status_t status{};
            jack_client_t* probe = jack_client_open("echolad-probe", JackNoStartServer, &status);
            if (probe != nullptr) {
                jack_client_close(probe);
                return true;
            }
            int exited = 0;
            if (waitpid(pid_, &exited, WNOHANG) == pid_) {
                pid_ = -1;
                if (Log().find("Too many servers already active") == std::string::npos)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // What the server printed in its last start, for a failure message.
    std::string Log() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return "jackd's output (" + log_ + "):\n" + text.str();
    }

  private:
    // Its output into a log in the build folder, shown when it fails.
    bool Spawn(std::vector<char*>& argv) {
        posix_spawn_file_actions_t logged;
        posix_spawn_file_actions_init(&logged);
        posix_spawn_file_actions_addopen(&logged, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&logged, 1, 2);
        const int rc = posix_spawnp(&pid_, "jackd", &logged, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&logged);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    std::string name_;
    std::string log_ = std::string(ECHOLAD_BINARY_DIR) + "/jackd-own-server.log";
    pid_t pid_ = -1;
};

// Points the client library at a server of the test's own for one test.
class OwnServerName {
  public:
    OwnServerName()
        : saved_(std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : ""),
          // Named after the run's server, so that whatever it leaves is the run's.
          name_((saved_.empty() ? std::string("echolad") : saved_) + "-own-" +
                std::to_string(::getpid())) {
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    }
    ~OwnServerName() {
        if (saved_.empty()) {
            ::unsetenv("JACK_DEFAULT_SERVER");
        } else {
            ::setenv("JACK_DEFAULT_SERVER", saved_.c_str(), 1);
        }
    }
    const std::string& name() const { return name_; }

  private:
    std::string saved_, name_;
};

// The driver's client: the one whose ports are named <client>:in_1 .. in_8.
std::string DriverClientName(jack_client_t* client) {
    std::string name;
    if (const char** ports = jack_get_ports(client, ":in_1$", nullptr, JackPortIsInput)) {
        if (ports[0] != nullptr)
            name = std::string(ports[0]).substr(0, std::string(ports[0]).rfind(':'));
        jack_free(ports);
    }
    return name;
}

DriverSourceReport StatusOf(IOpenASIO* driver) {
    DriverSourceReport status;
    EXPECT_EQ(driver->future(kFutureGetDriverStatus, &status), ASE_SUCCESS);
    return status;
}

bool WaitForState(IOpenASIO* driver, int32_t state, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (StatusOf(driver).state != state) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string ErrorOf(IOpenASIO* driver) {
    char text[124];
    driver->getErrorMessage(text);
    return text;
}

// No server at all: the driver opens, offers its buffers, starts, says it
// waits, and delivers once a server appears.
TEST_F(JackDriverTest, WithoutAServerItOpensWaitsAndDeliversWhenOneComes) {
    OwnServerName own;
    IOpenASIO* driver = OpenDriver();
    Released release{driver};
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(StatusOf(driver).state, kDriverWaiting);
    EXPECT_EQ(ErrorOf(driver), "Сервер JACK «" + own.name() + "» не отвечает, жду его");
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, 512);
    double rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    MiniHost host(1 << 17);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(host.frames.load(), 0u);
    const uint32_t events = StatusOf(driver).events;

    PrivateServer server(own.name());
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(WaitForState(driver, kDriverReady));
    SignalClient signal;
    ASSERT_TRUE(signal.ok());
    EXPECT_GT(StatusOf(driver).events, events);
    EXPECT_EQ(ErrorOf(driver), "");
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    ASSERT_TRUE(host.WaitForFrames(24000, 10.0));
    host.Stop();
    EXPECT_EQ(host.resetRequests.load(), 0);
    EXPECT_EQ(host.rateChanges.load(), 0);
    const uint64_t first = test::FirstSignalFrame(host) + 2048;
    const test::SignalCheck check = test::CheckSignal(host, first, host.frames.load());
    EXPECT_GT(check.checked, 4096u);
    EXPECT_EQ(check.jumps + check.mismatches, 0u);
}

// The server goes away under a running capture and comes back at the same
// rate: no reset; the client is back under its name with its connections
// (the user's disconnection of in_8 included) and capture goes on by itself.
TEST_F(JackDriverTest, ServerGoneAndBackResumesWithTheSameNameAndConnections) {
    OwnServerName own;
    PrivateServer server(own.name());
    ASSERT_TRUE(server.Start()) << server.Log();
    // A client that takes the default name, so that ours is another.
    jack_status_t status{};
    jack_client_t* squatter = jack_client_open("echolad", JackNoStartServer, &status);
    ASSERT_NE(squatter, nullptr);
    IOpenASIO* driver = OpenDriver();
    Released release{driver};
    ASSERT_NE(driver, nullptr);
    jack_client_close(squatter);
    auto signal = std::make_unique<SignalClient>();
    ASSERT_TRUE(signal->ok());
    const std::string client = DriverClientName(signal->client());
    ASSERT_NE(client, "");
    ASSERT_NE(client, "echolad");
    ASSERT_TRUE(signal->ConnectTo(client)) << client;
    const std::string in8 = client + ":in_8";
    ASSERT_EQ(jack_disconnect(signal->client(), signal->OutputName(7).c_str(), in8.c_str()), 0);
    MiniHost host(1 << 18);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    ASSERT_TRUE(host.WaitForFrames(8192, 10.0));
    // The driver takes a change in the graph as its inputs' sources after a
    // look or two (kJackWatchNanos apart); a user's hand is slower.
    std::this_thread::sleep_for(std::chrono::nanoseconds(4 * kJackWatchNanos));

    server.Stop();
    ASSERT_TRUE(WaitForState(driver, kDriverSourceGone));
    EXPECT_EQ(ErrorOf(driver), "Сервер JACK «" + own.name() + "» пропал, жду его");
    signal.reset();
    const uint64_t before = host.frames.load();

    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(WaitForState(driver, kDriverReady));
    signal = std::make_unique<SignalClient>();
    ASSERT_TRUE(signal->ok());
    EXPECT_EQ(DriverClientName(signal->client()), client);
    ASSERT_TRUE(host.WaitForFrames(before + 24000, 10.0));
    // Its sources come back as they appear.
    jack_client_t* c = signal->client();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ConnectionsOf(c, client + ":in_7").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(jack_port_by_name(c, (client + ":in_1").c_str()), nullptr);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(ConnectionsOf(c, client + ":in_" + std::to_string(k + 1)),
                  std::vector<std::string>{signal->OutputName(k)});
    EXPECT_TRUE(ConnectionsOf(c, in8).empty());
    host.Stop();
    EXPECT_EQ(host.resetRequests.load(), 0);
    EXPECT_EQ(host.rateChanges.load(), 0);
    // The positions go on (see BlocksStay512AndLoseNothingThroughPeriodChanges).
    for (std::size_t b = 1; b < host.positions.size(); ++b)
        ASSERT_GE(host.positions[b] - host.positions[b - 1], 512) << "buffer " << b;
}

// Back at another rate: the host hears of the rate and is asked to reset; no
// frame of the new rate reaches the buffers made for the old one; and the
// driver made again (the host's reset) connects its inputs to the sources
// they had when the server went, the user's own choice included.
TEST_F(JackDriverTest, ServerBackAtAnotherRateIsReportedAndAsksForAReset) {
    OwnServerName own;
    PrivateServer server(own.name());
    ASSERT_TRUE(server.Start(48000)) << server.Log();
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    auto signal = std::make_unique<SignalClient>();
    ASSERT_TRUE(signal->ok());
    const std::string client = DriverClientName(signal->client());
    ASSERT_NE(client, "");
    // The user's connections: in_k from out_(9-k), in_8 none.
    for (int k = 0; k < 7; ++k) {
        const std::string in = client + ":in_" + std::to_string(k + 1);
        for (const std::string& old : ConnectionsOf(signal->client(), in))
            jack_disconnect(signal->client(), old.c_str(), in.c_str());
        ASSERT_EQ(jack_connect(signal->client(), signal->OutputName(7 - k).c_str(), in.c_str()), 0);
    }
    for (const std::string& old : ConnectionsOf(signal->client(), client + ":in_8"))
        jack_disconnect(signal->client(), old.c_str(), (client + ":in_8").c_str());
    MiniHost host(1 << 17);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    ASSERT_TRUE(host.WaitForFrames(4096, 10.0));
    // The driver takes a change in the graph as its inputs' sources after a
    // look or two (kJackWatchNanos apart); a user's hand is slower.
    std::this_thread::sleep_for(std::chrono::nanoseconds(4 * kJackWatchNanos));
    server.Stop();
    signal.reset();
    ASSERT_TRUE(WaitForState(driver, kDriverSourceGone));
    const uint64_t framesAtOldRate = host.frames.load();
    ASSERT_TRUE(server.Start(44100)) << server.Log();
    ASSERT_TRUE(WaitForState(driver, kDriverRateChanged));
    EXPECT_TRUE(host.WaitFor(host.rateChanges, 10.0));
    EXPECT_TRUE(host.WaitFor(host.resetRequests, 10.0));
    EXPECT_EQ(ErrorOf(driver), "Сервер JACK вернулся с частотой 44100 Гц");
    double rate = 0;
    driver->getSampleRate(&rate);
    EXPECT_EQ(rate, 44100.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.frames.load(), framesAtOldRate) << "frames of 44.1 kHz in buffers of 48 kHz";
    host.Stop();
    EXPECT_EQ(host.rateChanges.load(), 1);

    // The reset: the host releases the driver and makes it again.
    driver->Release();
    signal = std::make_unique<SignalClient>();
    ASSERT_TRUE(signal->ok());
    driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    Released release{driver};
    jack_client_t* c = signal->client();
    EXPECT_EQ(DriverClientName(c), client);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ConnectionsOf(c, client + ":in_7").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(ConnectionsOf(c, client + ":in_" + std::to_string(k + 1)),
                  std::vector<std::string>{signal->OutputName(7 - k)})
            << k;
    EXPECT_TRUE(ConnectionsOf(c, client + ":in_8").empty());
    MiniHost again(1 << 16);
    ASSERT_EQ(again.Start(driver), ASE_OK);
    EXPECT_TRUE(again.WaitForFrames(4096, 10.0));
    again.Stop();
}

}  // namespace
}  // namespace echolad
