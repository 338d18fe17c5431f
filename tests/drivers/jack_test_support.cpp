// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/drivers/jack_test_support.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

extern char** environ;

namespace echolad::test {
namespace {

void Quiet(const char*) {}

bool Until(double seconds, auto&& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

MiniHost* gHost = nullptr;

}  // namespace

bool RunningInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

bool WaitForJackServer(double seconds) {
    static const bool reachable = [seconds] {
        jack_set_error_function(Quiet);
        jack_set_info_function(Quiet);
        return Until(seconds, [] {
            jack_status_t status{};
            jack_client_t* probe = jack_client_open("echolad-probe", JackNoStartServer, &status);
            if (probe == nullptr) return false;
            jack_client_close(probe);
            return true;
        });
    }();
    return reachable;
}

// --- SignalClient -----------------------------------------------------------

SignalClient::SignalClient(const char* name, bool byCount) : name_(name) {
    jack_status_t status{};
    client_ = jack_client_open("echolad-test-control", JackNoStartServer, &status);
    if (client_ == nullptr || jack_activate(client_) != 0) return;
    const std::string program = std::string(ECHOLAD_BINARY_DIR) + "/bin/jack_signal_client";
    char count[] = "count";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(name),
                    byCount ? count : nullptr, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    pid_ = pid;
    // Ready once all eight outputs are in the graph.
    ready_ = Until(15.0, [&] {
        for (int k = 0; k < 8; ++k)
            if (jack_port_by_name(client_, OutputName(k).c_str()) == nullptr) return false;
        return true;
    });
}

SignalClient::~SignalClient() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

std::string SignalClient::OutputName(int channel) const {
    return name_ + ":out_" + std::to_string(channel + 1);
}

bool SignalClient::ConnectTo(const std::string& driverClient) {
    // The signal program's ports exist before its client is active, and the
    // server connects only active clients' ports: try again for a while.
    return Until(10.0, [&] {
        for (int k = 0; k < 8; ++k) {
            const std::string in = driverClient + ":in_" + std::to_string(k + 1);
            const int rc = jack_connect(client_, OutputName(k).c_str(), in.c_str());
            if (rc != 0 && rc != EEXIST) return false;
        }
        return true;
    });
}

bool SignalClient::SetBufferSize(uint32_t frames, double timeoutSeconds) {
    if (jack_get_buffer_size(client_) == frames) return true;
    if (jack_set_buffer_size(client_, frames) != 0) return false;
    return Until(timeoutSeconds, [&] { return jack_get_buffer_size(client_) == frames; });
}

// --- DriverModule -----------------------------------------------------------

DriverModule::DriverModule(const std::string& fileName) {
    const std::string path = std::string(ECHOLAD_BINARY_DIR) + "/bin/drivers/" + fileName;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr)
        factory_ =
            reinterpret_cast<EcholadDriverFactory>(dlsym(handle_, ECHOLAD_DRIVER_FACTORY_NAME));
}

DriverModule::~DriverModule() {
    // Kept loaded, as the host library does: code of a module outlives its drivers.
}

IOpenASIO* DriverModule::Create(const Guid& clsid) const {
    IOpenASIO* driver = nullptr;
    if (factory_ == nullptr || factory_(&clsid, &driver) != ASE_OK) return nullptr;
    return driver;
}

// --- MiniHost ---------------------------------------------------------------

MiniHost::MiniHost(std::size_t maxFrames) : capacity_(maxFrames) {
    for (auto& s : samples) s.assign(maxFrames, 0.0f);
    for (auto& r : raw) r.assign(maxFrames, 0);
    positions.reserve(maxFrames / 16 + 16);
    systemTimes.reserve(maxFrames / 16 + 16);
    flags.reserve(maxFrames / 16 + 16);
    callbacks.bufferSwitch = &MiniHost::OnBufferSwitch;
    callbacks.sampleRateDidChange = &MiniHost::OnSampleRate;
    callbacks.asioMessage = &MiniHost::OnMessage;
    callbacks.bufferSwitchTimeInfo = &MiniHost::OnBufferSwitchTimeInfo;
    gHost = this;
}

MiniHost::~MiniHost() {
    Stop();
    gHost = nullptr;
}

ASIOError MiniHost::Start(IOpenASIO* driver) {
    int32_t minSize = 0, maxSize = 0, granularity = 0;
    driver->getBufferSize(&minSize, &maxSize, &bufferSize, &granularity);
    for (int c = 0; c < 8; ++c) infos_[c] = ASIOBufferInfo{ASIOTrue, c, {nullptr, nullptr}};
    const ASIOError created = driver->createBuffers(infos_, 8, bufferSize, &callbacks);
    if (created != ASE_OK) return created;
    driver_ = driver;  // Stop() now has buffers to dispose
    return driver->start();
}

void MiniHost::Stop() {
    if (driver_ == nullptr) return;
    driver_->stop();
    driver_->disposeBuffers();
    driver_ = nullptr;
}

bool MiniHost::WaitForFrames(uint64_t count, double timeoutSeconds) const {
    return Until(timeoutSeconds, [&] { return frames.load(std::memory_order_acquire) >= count; });
}

bool MiniHost::WaitFor(const std::atomic<int>& counter, double timeoutSeconds) const {
    return Until(timeoutSeconds, [&] { return counter.load(std::memory_order_acquire) > 0; });
}

void MiniHost::Take(const ASIOTime* time, int32_t half) {
    if (inSwitch_.exchange(true, std::memory_order_acq_rel)) overlap.store(true);
    if (const int ms = stallOnceMs.exchange(0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const uint64_t start = frames.load(std::memory_order_relaxed);  // this thread writes it
    const auto size = static_cast<uint64_t>(bufferSize);
    if (start + size <= capacity_) {
        for (int c = 0; c < 8; ++c) {
            const auto* in = static_cast<const int32_t*>(infos_[c].buffers[half]);
            for (uint64_t i = 0; i < size; ++i) {
                raw[c][start + i] = in[i];
                samples[c][start + i] =
                    static_cast<float>(static_cast<long double>(in[i]) / 2147483647.0L);
            }
        }
        if (positions.size() < positions.capacity()) {
            positions.push_back(time ? AsioToInt64(time->timeInfo.samplePosition) : -1);
            systemTimes.push_back(time ? AsioToInt64(time->timeInfo.systemTime) : -1);
            flags.push_back(time ? time->timeInfo.flags : 0);
        }
        // Release: the samples are written before a reader sees the count.
        frames.store(start + size, std::memory_order_release);
    }
    buffers.fetch_add(1, std::memory_order_release);
    inSwitch_.store(false, std::memory_order_release);
    driver_->outputReady();
}

ASIOTime* MiniHost::OnBufferSwitchTimeInfo(ASIOTime* time, int32_t half, ASIOBool direct) {
    if (direct == ASIOTrue) gHost->Take(time, half);
    return nullptr;
}

void MiniHost::OnBufferSwitch(int32_t half, ASIOBool direct) {
    if (direct == ASIOTrue) gHost->Take(nullptr, half);
}

void MiniHost::OnSampleRate(ASIOSampleRate) {
    gHost->rateChanges.fetch_add(1);
}

int32_t MiniHost::OnMessage(int32_t selector, int32_t value, void*, double*) {
    switch (selector) {
        case kAsioSelectorSupported:
            return (value == kAsioResetRequest || value == kAsioBufferSizeChange ||
                    value == kAsioLatenciesChanged || value == kAsioSupportsTimeInfo)
                       ? 1
                       : 0;
        case kAsioResetRequest:
            gHost->resetRequests.fetch_add(1);
            return 1;
        case kAsioBufferSizeChange:
            gHost->bufferSizeChanges.fetch_add(1);
            return 1;
        case kAsioLatenciesChanged:
            gHost->latencyChanges.fetch_add(1);
            return 1;
        case kAsioSupportsTimeInfo:
            return 1;
        default:
            return 0;
    }
}

// --- checks -----------------------------------------------------------------

SignalCheck CheckSignal(const MiniHost& host, uint64_t begin, uint64_t end, bool jumpsFail) {
    SignalCheck check;
    int64_t previous = -1;
    for (uint64_t i = begin; i < end; ++i) {
        const int64_t frame = SignalFrameOf(host.samples[0][i]);
        for (int c = 1; c < 8; ++c) {
            const float expected = AfterRoundTrip(TestSignal(c, static_cast<uint64_t>(frame)));
            if (host.samples[c][i] != expected) {
                if (check.mismatches < 5)
                    ADD_FAILURE() << "frame " << i << " channel " << c << ": expected " << expected
                                  << " got " << host.samples[c][i];
                ++check.mismatches;
                break;
            }
        }
        if (previous >= 0 && frame != (previous + 1) % 65536) {
            if (jumpsFail && check.jumps < 5)
                ADD_FAILURE() << "frame " << i << ": signal frame " << frame << " after "
                              << previous;
            ++check.jumps;
        }
        previous = frame;
        ++check.checked;
    }
    return check;
}

uint64_t FirstSignalFrame(const MiniHost& host) {
    const uint64_t frames = host.frames.load();
    uint64_t first = 0;
    while (first < frames && host.samples[7][first] == 0.0f) ++first;  // the last one connected
    return first;
}

}  // namespace echolad::test
