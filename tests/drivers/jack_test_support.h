// SPDX-License-Identifier: GPL-3.0-or-later
// Test side of the JACK tests: waiting for the test server, a signal client
// with eight outputs playing known signals, the expected float -> int32 ->
// float round trip, loading a driver module, and a small host that collects
// what a driver delivers.
//
// The server is the one scripts/test-services.sh starts (JACK_DEFAULT_SERVER
// names it). Without one the tests skip, except under CI (CI=true), where a
// missing server is a failure.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/asio.h"
#include "capture/driver_module.h"
#include "tests/drivers/test_signal.h"

namespace echolad::test {

// True once a client could connect (tries for up to `seconds`); the answer is
// kept for the rest of the process.
bool WaitForJackServer(double seconds = 15.0);
bool RunningInCi();

#define ECHOLAD_NEED_JACK()                                                           \
    do {                                                                              \
        if (!::echolad::test::WaitForJackServer()) {                                  \
            if (::echolad::test::RunningInCi()) FAIL() << "no JACK server reachable"; \
            GTEST_SKIP() << "no JACK server reachable (scripts/test-services.sh)";    \
        }                                                                             \
    } while (0)

// The signal client: a JACK client of its own process (the program
// jack_signal_client, next to the tests) with outputs out_1..out_8 playing
// TestSignal from frame 0 on, plus a port-less control client in this
// process that connects ports and changes the server's period and freewheel
// state. A separate process, as a user's source would be; it also keeps the
// sanitizers from taking JACK's cross-client ordering (futexes in shared
// memory, invisible to them) for a data race.
class SignalClient {
  public:
    // Plays at the server's frame time, or with `byCount` its own frames in
    // order (see jack_signal_client_main.cpp).
    explicit SignalClient(const char* name = "echolad-signal", bool byCount = false);
    ~SignalClient();  // ends the program
    SignalClient(const SignalClient&) = delete;
    SignalClient& operator=(const SignalClient&) = delete;

    bool ok() const { return client_ != nullptr && ready_; }
    jack_client_t* client() const { return client_; }  // the control client
    std::string OutputName(int channel) const;
    // Connects out_k to <driverClient>:in_k for all eight.
    bool ConnectTo(const std::string& driverClient);
    // Waits until the server's period is `frames` (after jack_set_buffer_size).
    bool SetBufferSize(uint32_t frames, double timeoutSeconds = 10.0);

  private:
    std::string name_;
    jack_client_t* client_ = nullptr;
    int pid_ = -1;
    bool ready_ = false;
};

// A driver module opened with dlopen and its factory, as the host library does.
class DriverModule {
  public:
    explicit DriverModule(const std::string& fileName);  // in bin/drivers/
    ~DriverModule();
    IOpenASIO* Create(const Guid& clsid) const;  // nullptr on failure
    bool ok() const { return factory_ != nullptr; }

  private:
    void* handle_ = nullptr;
    EcholadDriverFactory factory_ = nullptr;
};

// The host side for direct driver tests: callbacks that store every delivered
// half as floats (s / 2147483647) into storage allocated up front, and record
// the messages the driver sends. One instance at a time.
class MiniHost {
  public:
    explicit MiniHost(std::size_t maxFrames);
    ~MiniHost();

    ASIOCallbacks callbacks{};
    // createBuffers for inputs 0..7 with the driver's preferred size, then start.
    ASIOError Start(IOpenASIO* driver);
    void Stop();  // stop + disposeBuffers

    int32_t bufferSize = 0;
    std::vector<float> samples[8];     // delivered frames, per channel
    std::vector<int32_t> raw[8];       // the same, as the driver's integers
    std::vector<int64_t> positions;    // samplePosition of each buffer
    std::vector<int64_t> systemTimes;  // systemTime of each buffer, ns
    std::vector<uint32_t> flags;       // time-info flags of each buffer
    std::atomic<uint64_t> frames{0};   // frames stored (release after the samples)
    std::atomic<uint64_t> buffers{0};
    std::atomic<int> resetRequests{0};
    std::atomic<int> bufferSizeChanges{0};
    std::atomic<int> latencyChanges{0};
    std::atomic<int> rateChanges{0};
    std::atomic<bool> overlap{false};  // two buffer switches at once
    std::atomic<int> stallOnceMs{0};   // the next buffer switch sleeps this long (a stuck host)
    bool WaitForFrames(uint64_t count, double timeoutSeconds) const;
    bool WaitFor(const std::atomic<int>& counter, double timeoutSeconds) const;

  private:
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, int32_t half, ASIOBool direct);
    static void OnBufferSwitch(int32_t half, ASIOBool direct);
    static void OnSampleRate(ASIOSampleRate rate);
    static int32_t OnMessage(int32_t selector, int32_t value, void* message, double* opt);
    void Take(const ASIOTime* time, int32_t half);

    IOpenASIO* driver_ = nullptr;
    ASIOBufferInfo infos_[8]{};
    std::size_t capacity_;
    std::atomic<bool> inSwitch_{false};
};

// What a host received, checked against the signal client: every frame is
// the signal at some frame (channel 0's ramp names it, the other seven
// channels must agree), and frame follows frame without a gap or a repeat.
// Mismatches are test failures; jumps too when `jumpsFail` is set.
struct SignalCheck {
    uint64_t checked = 0;
    uint64_t jumps = 0;       // frames that do not follow the one before
    uint64_t mismatches = 0;  // frames whose channels disagree with the ramp
};
SignalCheck CheckSignal(const MiniHost& host, uint64_t begin, uint64_t end, bool jumpsFail = true);

// The first frame that carries the signal (before the connection took
// effect the inputs were silent).
uint64_t FirstSignalFrame(const MiniHost& host);

}  // namespace echolad::test
