#include "tests/drivers/jack_test_support.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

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

MiniHost* g_host = nullptr;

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

float TestSignal(int channel, uint64_t frame) {
    const uint32_t n = static_cast<uint32_t>(frame & 0xFFFF);
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    switch (channel) {
        case 0:  // ramp, exact in float: tells the frame
            return static_cast<float>((static_cast<int32_t>(n) - 32768) / 65536.0);
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
            // Whole cycles in 65536 frames, so the signal repeats with the ramp.
            static constexpr int kCycles[] = {437, 1001, 2999, 5003, 9001};
            static constexpr double kAmplitude[] = {0.9, 0.5, 0.25, 0.999, 0.001};
            const int i = channel - 1;
            return static_cast<float>(
                kAmplitude[i] * std::sin(kTwoPi * kCycles[i] * static_cast<double>(n) / 65536.0));
        }
        case 6:  // full-scale square
            return (n / 32) % 2 == 0 ? 1.0f : -1.0f;
        default: {  // beyond full scale, NaN and tiny values
            static constexpr float kPattern[] = {1.5f,   -1.5f, 0.0f,   1e-9f,
                                                 -1e-9f, 0.75f, -0.75f, 0.0f};
            if (n % 8 == 2) return std::numeric_limits<float>::quiet_NaN();
            return kPattern[n % 8];
        }
    }
}

int64_t SignalFrameOf(float channel0Sample) {
    return static_cast<int64_t>(std::llround(static_cast<double>(channel0Sample) * 65536.0)) +
           32768;
}

float AfterRoundTrip(float x) {
    // Through a real integer, so that a tiny negative value gives +0, not -0.
    int64_t s = 0;
    if (!std::isnan(x)) {
        const double scaled = std::nearbyint(static_cast<double>(x) * 2147483647.0);
        s = static_cast<int64_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
    }
    return static_cast<float>(static_cast<long double>(s) / 2147483647.0L);
}

// --- SignalClient -----------------------------------------------------------

SignalClient::SignalClient(const char* name) {
    jack_status_t status{};
    client_ = jack_client_open(name, JackNoStartServer, &status);
    if (client_ == nullptr) return;
    for (int k = 0; k < 8; ++k) {
        const std::string port = "out_" + std::to_string(k + 1);
        ports_[k] =
            jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    }
    jack_set_process_callback(client_, &SignalClient::Process, this);
    if (jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

SignalClient::~SignalClient() {
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

std::string SignalClient::OutputName(int channel) const {
    return std::string(jack_get_client_name(client_)) + ":out_" + std::to_string(channel + 1);
}

bool SignalClient::ConnectTo(const std::string& driverClient) {
    for (int k = 0; k < 8; ++k) {
        const std::string in = driverClient + ":in_" + std::to_string(k + 1);
        const int rc = jack_connect(client_, OutputName(k).c_str(), in.c_str());
        if (rc != 0 && rc != EEXIST) return false;
    }
    return true;
}

bool SignalClient::SetBufferSize(uint32_t frames, double timeoutSeconds) {
    if (jack_get_buffer_size(client_) == frames) return true;
    if (jack_set_buffer_size(client_, frames) != 0) return false;
    return Until(timeoutSeconds, [&] { return jack_get_buffer_size(client_) == frames; });
}

int SignalClient::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<SignalClient*>(arg);
    for (int k = 0; k < 8; ++k) {
        auto* out = static_cast<float*>(jack_port_get_buffer(self->ports_[k], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) out[i] = TestSignal(k, self->frame_ + i);
    }
    self->frame_ += frames;
    // release: a test that sees the count may rely on the frames having been sent.
    self->framesSent_.store(self->frame_, std::memory_order_release);
    return 0;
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
    g_host = this;
}

MiniHost::~MiniHost() {
    Stop();
    g_host = nullptr;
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
        // release: the samples are written before a reader sees the count.
        frames.store(start + size, std::memory_order_release);
    }
    buffers.fetch_add(1, std::memory_order_release);
    inSwitch_.store(false, std::memory_order_release);
    driver_->outputReady();
}

ASIOTime* MiniHost::OnBufferSwitchTimeInfo(ASIOTime* time, int32_t half, ASIOBool direct) {
    if (direct == ASIOTrue) g_host->Take(time, half);
    return nullptr;
}

void MiniHost::OnBufferSwitch(int32_t half, ASIOBool direct) {
    if (direct == ASIOTrue) g_host->Take(nullptr, half);
}

void MiniHost::OnSampleRate(ASIOSampleRate) {
    g_host->rateChanges.fetch_add(1);
}

int32_t MiniHost::OnMessage(int32_t selector, int32_t value, void*, double*) {
    switch (selector) {
        case kAsioSelectorSupported:
            return (value == kAsioResetRequest || value == kAsioBufferSizeChange ||
                    value == kAsioLatenciesChanged || value == kAsioSupportsTimeInfo)
                       ? 1
                       : 0;
        case kAsioResetRequest:
            g_host->resetRequests.fetch_add(1);
            return 1;
        case kAsioBufferSizeChange:
            g_host->bufferSizeChanges.fetch_add(1);
            return 1;
        case kAsioLatenciesChanged:
            g_host->latencyChanges.fetch_add(1);
            return 1;
        case kAsioSupportsTimeInfo:
            return 1;
        default:
            return 0;
    }
}

}  // namespace echolad::test
