#include "drivers/jack/jack_driver.h"

#include <jack/jack.h>
#include <jack/thread.h>
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "drivers/common/driver_counters.h"
#include "drivers/common/driver_settings.h"
#include "drivers/common/panel_program.h"
#include "drivers/common/sample_convert.h"
#include "drivers/common/semaphore_wait.h"
#include "platform/monotonic_clock.h"

namespace echolad {
namespace {

constexpr const char* kClientName = "echolad";
constexpr const char* kPanelProgram = "echolad-jack-panel";
// How long the delivery thread waits for a wake-up before it looks at its
// run flag again.
constexpr int64_t kFlagLookNanos = 100000000;  // 100 ms
// The process thread's pause while freewheeling with a full FIFO.
constexpr timespec kFreewheelPause{0, 100000};  // 100 us

// JACK reports its own trouble on stderr by default; the program writes no
// log, so the driver keeps libjack quiet and reports through getErrorMessage.
void QuietJack(const char*) {}

// The calling thread's CPU time in nanoseconds: a system call (no vDSO).
uint64_t ThreadCpuNanos() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

// Saved connections: "in_K=PORT" lines; an "in_K=" line with no port means
// "leave this input unconnected" (no automatic connection either).
struct SavedConnections {
    bool present[kJackInputs] = {};
    std::vector<std::string> ports[kJackInputs];
};

SavedConnections LoadConnections() {
    SavedConnections saved;
    const auto lines = ReadSettingsFile(DriverSettingsPath(kJackSettingsFile, false));
    for (int k = 0; k < kJackInputs; ++k) {
        const auto range = lines.equal_range("in_" + std::to_string(k + 1));
        for (auto it = range.first; it != range.second; ++it) {
            saved.present[k] = true;
            if (!it->second.empty()) saved.ports[k].push_back(it->second);
        }
    }
    return saved;
}

}  // namespace

JackDriver::JackDriver() : DriverObject(kJackDriverClsid) {
    sem_init(&wake_, 0, 0);
}

JackDriver::~JackDriver() {
    disposeBuffers();
    CloseClient();
    sem_destroy(&wake_);
}

ASIOBool JackDriver::init(void*) {
    if (client_ != nullptr) return ASIOTrue;
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    jack_status_t status{};
    // The program's --jack-client option reaches the module as ECHOLAD_JACK_CLIENT.
    const char* clientName = std::getenv("ECHOLAD_JACK_CLIENT");
    client_ =
        jack_client_open(clientName != nullptr && clientName[0] != '\0' ? clientName : kClientName,
                         JackNoStartServer, &status);
    if (client_ == nullptr) {
        error_ = "Сервер JACK не отвечает";
        return ASE_NotPresent;
    }
    for (int k = 0; k < kJackInputs; ++k) {
        const std::string name = "in_" + std::to_string(k + 1);
        ports_[k] =
            jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (ports_[k] == nullptr) {
            error_ = "JACK: не удалось создать порт " + name;
            CloseClient();
            return ASE_HWMalfunction;
        }
    }
    // relaxed: read by JACK's threads only after jack_activate below, which
    // starts them.
    period_.store(jack_get_buffer_size(client_), std::memory_order_relaxed);
    rate_.store(jack_get_sample_rate(client_), std::memory_order_relaxed);
    // Pre-allocate: at least two seconds of audio and sixteen periods.
    const uint32_t rate = rate_.load(std::memory_order_relaxed);
    const uint32_t period = period_.load(std::memory_order_relaxed);
    fifo_ = std::make_unique<CaptureFifo>(kJackInputs,
                                          std::max({2 * rate, 16 * period, uint32_t{65536}}));

    jack_set_process_callback(client_, &JackDriver::Process, this);
    jack_set_buffer_size_callback(client_, &JackDriver::OnBufferSize, this);
    jack_set_sample_rate_callback(client_, &JackDriver::OnSampleRate, this);
    jack_set_latency_callback(client_, &JackDriver::OnLatency, this);
    jack_set_xrun_callback(client_, &JackDriver::OnXrun, this);
    jack_set_freewheel_callback(client_, &JackDriver::OnFreewheel, this);
    jack_on_info_shutdown(client_, &JackDriver::OnShutdown, this);
    if (jack_activate(client_) != 0) {
        error_ = "JACK: клиент не активирован";
        CloseClient();
        return ASE_HWMalfunction;
    }
    reportedLatency_.store(CaptureLatency(), std::memory_order_relaxed);  // relaxed: a value
    error_.clear();
    return ASIOTrue;
}

void JackDriver::CloseClient() {
    if (client_ == nullptr) return;
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
    for (auto& p : ports_) p = nullptr;
    fifo_.reset();
}

void JackDriver::getDriverName(char* name) {
    CopyInterfaceString("JACK", name, kDriverNameSize);
}

int32_t JackDriver::getDriverVersion() {
    return 1;
}

void JackDriver::getErrorMessage(char* string) {
    CopyInterfaceString(error_, string, kErrorMessageSize);
}

ASIOError JackDriver::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    if (client_ == nullptr) return ASE_NotPresent;
    if (numInputChannels) *numInputChannels = kJackInputs;
    if (numOutputChannels) *numOutputChannels = 0;
    return ASE_OK;
}

int32_t JackDriver::CaptureLatency() const {
    if (client_ == nullptr) return 0;
    jack_nframes_t most = 0;
    for (jack_port_t* port : ports_) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(port, JackCaptureLatency, &range);
        most = std::max(most, range.max);
    }
    return static_cast<int32_t>(most);
}

ASIOError JackDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    if (client_ == nullptr) return ASE_NotPresent;
    // The port's capture latency plus the one period the delivery thread adds.
    const int32_t period = static_cast<int32_t>(period_.load(std::memory_order_relaxed));
    if (inputLatency) *inputLatency = CaptureLatency() + period;
    if (outputLatency) *outputLatency = 0;
    return ASE_OK;
}

ASIOError JackDriver::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) {
    if (client_ == nullptr) return ASE_NotPresent;
    // relaxed: the value alone; JACK's notification thread updates it.
    const auto period = static_cast<int32_t>(period_.load(std::memory_order_relaxed));
    if (minSize) *minSize = period;
    if (maxSize) *maxSize = period;
    if (preferredSize) *preferredSize = period;
    if (granularity) *granularity = 0;
    return ASE_OK;
}

ASIOError JackDriver::canSampleRate(ASIOSampleRate sampleRate) {
    if (client_ == nullptr) return ASE_NotPresent;
    return sampleRate == static_cast<double>(rate_.load(std::memory_order_relaxed)) ? ASE_OK
                                                                                    : ASE_NoClock;
}

ASIOError JackDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    if (client_ == nullptr) return ASE_NotPresent;
    // relaxed: the value alone.
    if (sampleRate) *sampleRate = static_cast<double>(rate_.load(std::memory_order_relaxed));
    return ASE_OK;
}

ASIOError JackDriver::setSampleRate(ASIOSampleRate sampleRate) {
    // The server owns the rate; only its own rate can be "set".
    return canSampleRate(sampleRate);
}

ASIOError JackDriver::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
    if (clocks == nullptr || numSources == nullptr || *numSources < 1) return ASE_InvalidParameter;
    std::memset(clocks, 0, sizeof(ASIOClockSource));
    clocks->index = 0;
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = ASIOTrue;
    CopyInterfaceString("JACK", clocks->name, sizeof(clocks->name));
    *numSources = 1;
    return ASE_OK;
}

ASIOError JackDriver::setClockSource(int32_t reference) {
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError JackDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    return lastBuffer_.Answer(sPos, tStamp);
}

ASIOError JackDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (info == nullptr) return ASE_InvalidParameter;
    if (client_ == nullptr) return ASE_NotPresent;
    if (info->isInput != ASIOTrue || info->channel < 0 || info->channel >= kJackInputs)
        return ASE_InvalidParameter;
    info->isActive = (buffersCreated_ && !halves_[info->channel].empty()) ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = ASIOSTInt32LSB;
    CopyInterfaceString("in_" + std::to_string(info->channel + 1), info->name, sizeof(info->name));
    return ASE_OK;
}

ASIOError JackDriver::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                    int32_t bufferSize, ASIOCallbacks* callbacks) {
    if (client_ == nullptr || serverGone_.load(std::memory_order_relaxed)) {
        error_ = "Сервер JACK не отвечает";
        return ASE_NotPresent;
    }
    if (buffersCreated_) return ASE_InvalidMode;
    if (bufferInfos == nullptr || callbacks == nullptr || numChannels < 1)
        return ASE_InvalidParameter;
    // relaxed: the value alone.
    const uint32_t period = period_.load(std::memory_order_relaxed);
    if (bufferSize != static_cast<int32_t>(period)) return ASE_InvalidMode;
    for (int32_t i = 0; i < numChannels; ++i) {
        const ASIOBufferInfo& info = bufferInfos[i];
        if (info.isInput != ASIOTrue || info.channelNum < 0 || info.channelNum >= kJackInputs)
            return ASE_InvalidParameter;
    }
    for (auto& h : halves_) h.clear();
    for (int32_t i = 0; i < numChannels; ++i) {
        auto& h = halves_[bufferInfos[i].channelNum];
        h.assign(2 * static_cast<std::size_t>(bufferSize), 0);
        bufferInfos[i].buffers[0] = h.data();
        bufferInfos[i].buffers[1] = h.data() + bufferSize;
    }
    bufferSize_ = bufferSize;
    callbacks_ = callbacks;
    auto supported = [callbacks](int32_t selector) {
        return callbacks->asioMessage != nullptr &&
               callbacks->asioMessage(kAsioSelectorSupported, selector, nullptr, nullptr) == 1;
    };
    supportsResetRequest_ = supported(kAsioResetRequest);
    supportsBufferSizeChange_ = supported(kAsioBufferSizeChange);
    supportsLatencyChange_ = supported(kAsioLatenciesChanged);
    // relaxed: JACK's threads compare against these; a change that races
    // with this store is still caught by the comparison at the next event.
    createdPeriod_.store(period, std::memory_order_relaxed);
    createdRate_.store(rate_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // relaxed: events of earlier buffers are of no concern to these.
    events_.store(0, std::memory_order_relaxed);
    buffersCreated_ = true;
    // The period may have changed between the check above and the store.
    if (period_.load(std::memory_order_relaxed) != period) Raise(kEventBufferSize);
    return ASE_OK;
}

ASIOError JackDriver::disposeBuffers() {
    if (!buffersCreated_) return ASE_InvalidMode;
    if (started_) stop();
    for (auto& h : halves_) {
        h.clear();
        h.shrink_to_fit();
    }
    createdPeriod_.store(0, std::memory_order_relaxed);  // relaxed: see createBuffers
    createdRate_.store(0, std::memory_order_relaxed);
    callbacks_ = nullptr;
    bufferSize_ = 0;
    buffersCreated_ = false;
    return ASE_OK;
}

ASIOError JackDriver::start() {
    if (client_ == nullptr) return ASE_NotPresent;
    if (!buffersCreated_) return ASE_InvalidMode;
    if (started_) return ASE_OK;
    if (serverGone_.load(std::memory_order_relaxed)) return ASE_HWMalfunction;
    ApplyConnections();
    // The delivery thread is not running, so this thread is the FIFO's consumer.
    fifo_->Discard();
    half_ = 0;
    havePosition_ = false;
    lastBuffer_.Clear();  // no delivery thread runs yet
    // release: the FIFO's emptied state is seen by the process thread that
    // sees the flag.
    capturing_.store(true, std::memory_order_release);
    // relaxed: the thread's start orders it for the new thread.
    deliveryRun_.store(true, std::memory_order_relaxed);
    delivery_ = std::thread([this] { DeliveryLoop(); });
    started_ = true;
    return ASE_OK;
}

ASIOError JackDriver::stop() {
    if (!started_) return ASE_OK;
    // relaxed: the process thread only needs to notice soon; no data rides on it.
    capturing_.store(false, std::memory_order_relaxed);
    // relaxed: the semaphore post and the join order the rest.
    deliveryRun_.store(false, std::memory_order_relaxed);
    sem_post(&wake_);
    delivery_.join();
    started_ = false;
    return ASE_OK;
}

void JackDriver::ApplyConnections() {
    if (client_ == nullptr) return;
    // The program's --no-connect option (ECHOLAD_JACK_NO_CONNECT=1): the
    // user or a session manager makes the connections.
    if (const char* off = std::getenv("ECHOLAD_JACK_NO_CONNECT"); off != nullptr && off[0] == '1')
        return;
    const SavedConnections saved = LoadConnections();
    const char** physical = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsOutput);
    int physicalCount = 0;
    while (physical != nullptr && physical[physicalCount] != nullptr) ++physicalCount;
    for (int k = 0; k < kJackInputs; ++k) {
        const char* mine = jack_port_name(ports_[k]);
        if (saved.present[k]) {
            for (const auto& source : saved.ports[k]) {
                if (jack_port_by_name(client_, source.c_str()) != nullptr &&
                    !jack_port_connected_to(ports_[k], source.c_str()))
                    jack_connect(client_, source.c_str(), mine);
            }
        } else if (jack_port_connected(ports_[k]) == 0 && k < physicalCount) {
            jack_connect(client_, physical[k], mine);
        }
    }
    if (physical != nullptr) jack_free(physical);
}

ASIOError JackDriver::controlPanel() {
    if (client_ == nullptr) return ASE_NotPresent;
    const std::string program =
        ModuleFolder(reinterpret_cast<const void*>(&QuietJack)) + kPanelProgram;
    const std::string settings = DriverSettingsPath(kJackSettingsFile, true);
    // The panel connects the ports itself with a client of its own and saves
    // the choice; the driver has nothing to redo.
    const int status = RunProgramAndWait(program, {settings, jack_get_client_name(client_)});
    return status < 0 ? ASE_NotPresent : ASE_OK;
}

ASIOError JackDriver::future(int32_t selector, void* opt) {
    if (selector == kFutureJackProcessTiming && opt != nullptr) {
        // relaxed: a lone switch; the process thread picks it up at its next cycle.
        processTiming_.store(*static_cast<const int32_t*>(opt) != 0, std::memory_order_relaxed);
        return ASE_SUCCESS;
    }
    if (selector != kFutureGetDriverCounters || opt == nullptr) return ASE_NotPresent;
    auto* out = static_cast<DriverCounters*>(opt);
    *out = DriverCounters{};
    // relaxed throughout: independent statistics.
    out->buffersDelivered = buffersDelivered_.load(std::memory_order_relaxed);
    out->fifoOverruns = fifo_ ? fifo_->Overruns() : 0;
    out->xruns = xruns_.load(std::memory_order_relaxed);
    out->processCycles = processCycles_.load(std::memory_order_relaxed);
    out->processCpuNanosTotal = processCpuTotal_.load(std::memory_order_relaxed);
    out->processCpuNanosMax = processCpuMax_.load(std::memory_order_relaxed);
    out->latencyNanosTotal = latencyTotal_.load(std::memory_order_relaxed);
    out->latencyNanosMax = latencyMax_.load(std::memory_order_relaxed);
    out->intakeNanosTotal = intakeTotal_.load(std::memory_order_relaxed);
    out->intakeNanosMax = intakeMax_.load(std::memory_order_relaxed);
    return ASE_SUCCESS;
}

ASIOError JackDriver::outputReady() {
    return ASE_OK;
}

// --- JACK's threads ---------------------------------------------------------

int JackDriver::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    // acquire: pairs with start()'s release; the emptied FIFO is visible.
    if (!self->capturing_.load(std::memory_order_acquire)) return 0;
    // relaxed: a lone switch, see kFutureJackProcessTiming.
    const bool timed = self->processTiming_.load(std::memory_order_relaxed);
    const uint64_t cpuStart = timed ? ThreadCpuNanos() : 0;
    CycleStamp stamp;
    stamp.frameTime = jack_last_frame_time(self->client_);
    stamp.wallNanos = MonotonicNanos();
    const float* channels[kJackInputs];
    for (int k = 0; k < kJackInputs; ++k)
        channels[k] = static_cast<const float*>(jack_port_get_buffer(self->ports_[k], frames));
    CaptureFifo& fifo = *self->fifo_;
    // Freewheeling is not real time: wait for the delivery thread rather than
    // lose a period. The wait ends when capture stops or freewheeling ends.
    // relaxed (both flags): polled; no data is published through them.
    while (!fifo.HasRoom(frames) && self->freewheel_.load(std::memory_order_relaxed) &&
           self->capturing_.load(std::memory_order_relaxed)) {
        nanosleep(&kFreewheelPause, nullptr);
    }
    fifo.Write(channels, frames, stamp);  // counts an overrun when full
    sem_post(&self->wake_);
    // relaxed: statistics.
    self->processCycles_.fetch_add(1, std::memory_order_relaxed);
    if (timed) {
        const uint64_t cpu = ThreadCpuNanos() - cpuStart;
        self->processCpuTotal_.fetch_add(cpu, std::memory_order_relaxed);
        StoreMax(self->processCpuMax_, cpu);
    }
    return 0;
}

void JackDriver::Raise(uint32_t events) noexcept {
    // release: the values stored before raising (period_, rate_, ...) are seen
    // by the delivery thread's acquire exchange.
    events_.fetch_or(events, std::memory_order_release);
    sem_post(&wake_);
}

int JackDriver::OnBufferSize(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    self->period_.store(frames, std::memory_order_relaxed);  // relaxed: Raise publishes
    // relaxed: see createBuffers.
    const uint32_t created = self->createdPeriod_.load(std::memory_order_relaxed);
    if (created != 0 && created != frames) self->Raise(kEventBufferSize);
    return 0;
}

int JackDriver::OnSampleRate(jack_nframes_t rate, void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    self->rate_.store(rate, std::memory_order_relaxed);  // relaxed: Raise publishes
    const uint32_t created = self->createdRate_.load(std::memory_order_relaxed);
    if (created != 0 && created != rate) self->Raise(kEventSampleRate);
    return 0;
}

void JackDriver::OnLatency(jack_latency_callback_mode_t mode, void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    if (mode != JackCaptureLatency) return;
    const int32_t latency = self->CaptureLatency();
    // relaxed: a value; Raise publishes.
    if (self->reportedLatency_.exchange(latency, std::memory_order_relaxed) != latency &&
        self->createdPeriod_.load(std::memory_order_relaxed) != 0)
        self->Raise(kEventLatency);
}

int JackDriver::OnXrun(void* arg) {
    // relaxed: a statistic.
    static_cast<JackDriver*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void JackDriver::OnFreewheel(int starting, void* arg) {
    // relaxed: polled by the process thread, see Process.
    static_cast<JackDriver*>(arg)->freewheel_.store(starting != 0, std::memory_order_relaxed);
}

void JackDriver::OnShutdown(jack_status_t, const char*, void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    self->serverGone_.store(true, std::memory_order_relaxed);  // relaxed: Raise publishes
    self->Raise(kEventServerGone);
}

// --- delivery thread ---------------------------------------------------------

void JackDriver::DeliveryLoop() {
    // When the server runs real time, so does the delivery, one step below
    // JACK's process thread, so the intake keeps pace with the FIFO. Without
    // the right to it the thread simply stays as it is.
    if (jack_is_realtime(client_) != 0) {
        const int priority = jack_client_real_time_priority(client_);
        if (priority > 1) jack_acquire_real_time_scheduling(pthread_self(), priority - 1);
    }
    // relaxed: stop() posts the semaphore after clearing it.
    while (deliveryRun_.load(std::memory_order_relaxed)) {
        WaitFor(wake_, kFlagLookNanos);
        ForwardEvents();
        while (deliveryRun_.load(std::memory_order_relaxed) &&
               fifo_->ReadableFrames() >= static_cast<uint64_t>(bufferSize_))
            DeliverOne();
    }
}

void JackDriver::ForwardEvents() {
    // acquire: pairs with Raise's release.
    const uint32_t events = events_.exchange(0, std::memory_order_acquire);
    if (events == 0) return;
    auto message = [this](int32_t selector, int32_t value) {
        if (callbacks_->asioMessage != nullptr)
            callbacks_->asioMessage(selector, value, nullptr, nullptr);
    };
    if ((events & kEventServerGone) != 0) {
        if (supportsResetRequest_) message(kAsioResetRequest, 0);
        return;  // nothing else matters once the server is gone
    }
    if ((events & kEventBufferSize) != 0) {
        const auto period = static_cast<int32_t>(period_.load(std::memory_order_relaxed));
        if (supportsBufferSizeChange_) {
            message(kAsioBufferSizeChange, period);
        } else if (supportsResetRequest_) {
            message(kAsioResetRequest, 0);
        }
    }
    if ((events & kEventSampleRate) != 0 && callbacks_->sampleRateDidChange != nullptr)
        callbacks_->sampleRateDidChange(static_cast<double>(rate_.load(std::memory_order_relaxed)));
    if ((events & kEventLatency) != 0 && supportsLatencyChange_) message(kAsioLatenciesChanged, 0);
}

void JackDriver::DeliverOne() {
    CaptureFifo& fifo = *fifo_;
    const auto size = static_cast<uint32_t>(bufferSize_);
    const uint64_t position = fifo.ReadPosition();
    const CycleStamp first = fifo.StampAt(position);
    const CycleStamp last = fifo.StampAt(position + size - 1);
    const int32_t h = half_;
    fifo.Read(size,
              [this, h, size](int channel, uint32_t offset, const float* data, uint32_t count) {
                  std::vector<int32_t>& halves = halves_[channel];
                  if (!halves.empty())
                      FloatsToInt32Samples(data, halves.data() + h * size + offset, count);
              });

    // The time record: JACK's frame time of the first frame, widened to 64
    // bits across the 32-bit wrap, and its wall-clock time.
    const uint32_t rate = std::max<uint32_t>(rate_.load(std::memory_order_relaxed), 1);
    const auto offset = static_cast<uint32_t>(position - first.position);
    const uint32_t frame32 = first.frameTime + offset;
    if (!havePosition_) {
        frame64_ = frame32;
        havePosition_ = true;
    } else {
        frame64_ += static_cast<int32_t>(frame32 - lastFrame32_);
    }
    lastFrame32_ = frame32;
    const uint64_t systemNanos = first.wallNanos + uint64_t{offset} * kNanosPerSecond / rate;
    std::memset(&time_, 0, sizeof(time_));
    time_.timeInfo.speed = 1.0;
    time_.timeInfo.samplePosition = AsioFromInt64(frame64_);
    time_.timeInfo.systemTime = AsioFromInt64(static_cast<int64_t>(systemNanos));
    time_.timeInfo.sampleRate = static_cast<double>(rate);
    time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    // relaxed: a flag of its own; freewheeling, the host may wait for room.
    if (freewheel_.load(std::memory_order_relaxed)) time_.timeInfo.flags |= kFreewheelDelivery;
    lastBuffer_.Publish(frame64_, static_cast<int64_t>(systemNanos));

    const uint64_t intakeStart = MonotonicNanos();
    const uint64_t latency = intakeStart > last.wallNanos ? intakeStart - last.wallNanos : 0;
    if (callbacks_->bufferSwitchTimeInfo != nullptr) {
        callbacks_->bufferSwitchTimeInfo(&time_, h, ASIOTrue);
    } else if (callbacks_->bufferSwitch != nullptr) {
        callbacks_->bufferSwitch(h, ASIOTrue);
    }
    const uint64_t intake = MonotonicNanos() - intakeStart;
    half_ = h ^ 1;
    // relaxed: statistics.
    buffersDelivered_.fetch_add(1, std::memory_order_relaxed);
    latencyTotal_.fetch_add(latency, std::memory_order_relaxed);
    StoreMax(latencyMax_, latency);
    intakeTotal_.fetch_add(intake, std::memory_order_relaxed);
    StoreMax(intakeMax_, intake);
}

}  // namespace echolad
