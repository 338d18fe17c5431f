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

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/common/driver_counters.h"
#include "drivers/jack/jack_driver.h"
#include "tests/drivers/jack_test_support.h"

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
        config_ = std::filesystem::temp_directory_path() /
                  ("echolad-jack-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(config_ / "echolad");
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        module_ = std::make_unique<test::DriverModule>("echolad_jack.so");
        ASSERT_TRUE(module_->ok());
    }
    void TearDown() override {
        if (!config_.empty()) std::filesystem::remove_all(config_);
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
    std::filesystem::path config_;
    std::unique_ptr<test::DriverModule> module_;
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

TEST_F(JackDriverTest, ReportsTheServersRatePeriodAndEightInt32Inputs) {
    SignalClient probe("echolad-probe-rate");
    ASSERT_TRUE(probe.ok());
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = -1;
    EXPECT_EQ(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    const auto period = static_cast<int32_t>(jack_get_buffer_size(probe.client()));
    EXPECT_EQ(minSize, period);
    EXPECT_EQ(maxSize, period);
    EXPECT_EQ(preferred, period);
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

TEST_F(JackDriverTest, InitFailsCleanlyWithoutServerAndWorksOnceOneAnswers) {
    // Point the client library at a server that does not exist.
    const std::string saved =
        std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "";
    ::setenv("JACK_DEFAULT_SERVER", "echolad-no-such-server", 1);
    IOpenASIO* driver = module_->Create(kJackDriverClsid);
    ASSERT_NE(driver, nullptr);
    EXPECT_LT(driver->init(nullptr), 0);
    char message[124];
    driver->getErrorMessage(message);
    EXPECT_STRNE(message, "");
    int32_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(driver->getBufferSize(&a, &b, &c, &d), ASE_NotPresent);
    ASIOBufferInfo infos[1] = {{ASIOTrue, 0, {nullptr, nullptr}}};
    MiniHost host(1024);
    EXPECT_LT(driver->createBuffers(infos, 1, 512, &host.callbacks), 0);
    EXPECT_LT(driver->start(), 0);
    driver->Release();

    if (saved.empty()) {
        ::unsetenv("JACK_DEFAULT_SERVER");
    } else {
        ::setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    }
    IOpenASIO* again = OpenDriver();
    ASSERT_NE(again, nullptr);
    again->Release();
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

TEST_F(JackDriverTest, ConnectsFreeInputsToCapturePortsAndKeepsOwnAndSavedOnes) {
    SignalClient signal;
    ASSERT_TRUE(signal.ok());
    // in_3 from the settings file: out_5 of the signal client; in_4 left alone.
    WriteSettings("# test\nin_3=" + signal.OutputName(4) + "\nin_4=\n");
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    // The user's own connection of in_1.
    ASSERT_EQ(jack_connect(signal.client(), signal.OutputName(0).c_str(), "echolad:in_1"), 0);
    MiniHost host(1 << 16);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    jack_client_t* c = signal.client();
    EXPECT_EQ(ConnectionsOf(c, "echolad:in_1"), std::vector<std::string>{signal.OutputName(0)});
    EXPECT_EQ(ConnectionsOf(c, "echolad:in_2"), std::vector<std::string>{"system:capture_2"});
    EXPECT_EQ(ConnectionsOf(c, "echolad:in_3"), std::vector<std::string>{signal.OutputName(4)});
    EXPECT_TRUE(ConnectionsOf(c, "echolad:in_4").empty());
    for (int k = 5; k <= 8; ++k)
        EXPECT_EQ(ConnectionsOf(c, "echolad:in_" + std::to_string(k)),
                  std::vector<std::string>{"system:capture_" + std::to_string(k)});
    host.Stop();
    driver->Release();
}

TEST_F(JackDriverTest, BufferSizeChangeAsksTheHostAndANewDriverTakesTheNewSize) {
    SignalClient signal;
    ASSERT_TRUE(signal.ok());
    const uint32_t original = jack_get_buffer_size(signal.client());
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    {
        MiniHost host(1 << 18);
        ASSERT_EQ(host.Start(driver), ASE_OK);
        ASSERT_TRUE(host.WaitForFrames(4096, 10.0));
        const uint32_t changed = original == 256 ? 512 : 256;
        ASSERT_TRUE(signal.SetBufferSize(changed));
        EXPECT_TRUE(host.WaitFor(host.bufferSizeChanges, 10.0));
        EXPECT_EQ(host.resetRequests.load(), 0);
        // As the host does on the request: stop, dispose, release, create anew.
        host.Stop();
        driver->Release();
    }
    driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    {
        MiniHost host(1 << 18);
        ASSERT_TRUE(signal.ConnectTo("echolad"));
        ASSERT_EQ(host.Start(driver), ASE_OK);
        EXPECT_EQ(static_cast<uint32_t>(host.bufferSize), jack_get_buffer_size(signal.client()));
        EXPECT_NE(static_cast<uint32_t>(host.bufferSize), original);
        EXPECT_TRUE(host.WaitForFrames(8192, 10.0));
        host.Stop();
        EXPECT_EQ(host.bufferSizeChanges.load(), 0);
    }
    driver->Release();
    EXPECT_TRUE(signal.SetBufferSize(original));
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
    EXPECT_LT(driver->createBuffers(one, 1, preferred * 2, &host.callbacks), 0);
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
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    std::string settings;  // every input from the signal alone: no capture latency
    for (int k = 0; k < 8; ++k)
        settings += "in_" + std::to_string(k + 1) + "=" + signal.OutputName(k) + "\n";
    WriteSettings(settings);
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

// A host stuck for longer than the FIFO holds: the process thread drops whole
// periods and counts them, never blocks; after the gap the time record's
// position jumps by exactly what was lost, so position and signal stay in step.
TEST_F(JackDriverTest, StuckHostCostsCountedOverrunsAndTheTimeRecordShowsTheGap) {
    SignalClient signal;
    ASSERT_TRUE(signal.ok());
    IOpenASIO* driver = OpenDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    MiniHost host(1 << 19);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    ASSERT_TRUE(host.WaitForFrames(4096, 10.0));
    const double rate = [&] {
        double r = 0;
        driver->getSampleRate(&r);
        return r;
    }();
    // The FIFO holds at least two seconds; stall for a second more than it holds.
    host.stallOnceMs.store(static_cast<int>(1000.0 * 131072 / rate) + 1000);
    const uint64_t before = host.frames.load();
    ASSERT_TRUE(host.WaitForFrames(before + 131072 + 48000, 30.0));
    host.Stop();
    const DriverCounters counters = Counters(driver);
    EXPECT_GT(counters.fifoOverruns, 0u);
    // The process callback times itself only when asked to.
    EXPECT_GT(counters.processCycles, 0u);
    EXPECT_EQ(counters.processCpuNanosTotal, 0u);

    // Signal frame minus sample position is the same for every buffer.
    const auto size = static_cast<uint64_t>(host.bufferSize);
    bool gap = false;
    const int64_t offset = test::SignalFrameOf(host.samples[0][0]) - host.positions[0];
    for (std::size_t b = 1; b < host.positions.size(); ++b) {
        const int64_t step = host.positions[b] - host.positions[b - 1];
        if (step != static_cast<int64_t>(size)) {
            gap = true;
            EXPECT_EQ(step % static_cast<int64_t>(size), 0) << "buffer " << b;
        }
        const int64_t here = test::SignalFrameOf(host.samples[0][b * size]) - host.positions[b];
        ASSERT_EQ(((here - offset) % 65536 + 65536) % 65536, 0) << "buffer " << b;
    }
    EXPECT_TRUE(gap);
    driver->Release();
}

// A server of the test's own, so that it can go away: the driver asks the
// host for a reset, lets itself be released, and a driver made later works
// once a server answers again.
class PrivateServer {
  public:
    explicit PrivateServer(const std::string& name) : name_(name) {}
    ~PrivateServer() { Stop(); }
    bool Start() {
        // Synchronous, as the suite's server (scripts/test-services.sh).
        std::vector<std::string> args = {"jackd", "-n", name_, "-r", "-S", "-d", "dummy", "-r",
                                         "48000", "-p", "512", "-C", "8",  "-P", "8"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "jackd", &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (rc != 0) return false;
        // Answering yet? A busy machine may take a while; a server that
        // failed has exited.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            jack_status_t status{};
            jack_client_t* probe = jack_client_open("echolad-probe", JackNoStartServer, &status);
            if (probe != nullptr) {
                jack_client_close(probe);
                return true;
            }
            int exited = 0;
            if (waitpid(pid_, &exited, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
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

  private:
    std::string name_;
    pid_t pid_ = -1;
};

TEST_F(JackDriverTest, ServerGoingAwayAsksForAResetAndALaterServerIsFoundAgain) {
    const std::string saved =
        std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "";
    const std::string name = "echolad-gone-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    {
        PrivateServer server(name);
        ASSERT_TRUE(server.Start());
        IOpenASIO* driver = OpenDriver();
        ASSERT_NE(driver, nullptr);
        MiniHost host(1 << 18);
        ASSERT_EQ(host.Start(driver), ASE_OK);
        ASSERT_TRUE(host.WaitForFrames(4096, 10.0));
        server.Stop();
        EXPECT_TRUE(host.WaitFor(host.resetRequests, 10.0));
        // What the host does then: stop, dispose, release, open anew.
        host.Stop();
        driver->Release();
        EXPECT_EQ(OpenDriver(), nullptr);  // no server: no driver

        ASSERT_TRUE(server.Start());
        driver = OpenDriver();
        ASSERT_NE(driver, nullptr);
        MiniHost again(1 << 16);
        ASSERT_EQ(again.Start(driver), ASE_OK);
        EXPECT_TRUE(again.WaitForFrames(2048, 10.0));
        again.Stop();
        driver->Release();
    }
    if (saved.empty()) {
        ::unsetenv("JACK_DEFAULT_SERVER");
    } else {
        ::setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    }
}

}  // namespace
}  // namespace echolad
