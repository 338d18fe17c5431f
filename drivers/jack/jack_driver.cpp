// SPDX-License-Identifier: GPL-3.0-or-later
#include "drivers/jack/jack_driver.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "capture/driver_counters.h"
#include "capture/driver_status.h"
#include "drivers/common/driver_settings.h"
#include "drivers/common/float_to_driver_samples.h"
#include "drivers/common/panel_program.h"
#include "drivers/common/semaphore_wait.h"
#include "platform/key_value_file.h"
#include "platform/monotonic_clock.h"

namespace echolad {
namespace {

constexpr const char* kClientName = "echolad";
constexpr const char* kPanelProgram = "echolad-jack-panel";
// stop()'s pause while a process cycle is still calling the host.
constexpr timespec kCycleEndPause{0, 200000};  // 200 us

// JACK reports its own trouble on stderr by default; the program writes no
// log, so the driver keeps libjack quiet and reports through getErrorMessage
// and its status.
void QuietJack(const char*) {}

// The calling thread's CPU time in nanoseconds: a system call (no vDSO).
uint64_t ThreadCpuNanos() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

// The server the client library reaches: $JACK_DEFAULT_SERVER, else "default".
std::string ServerName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name != nullptr && name[0] != '\0' ? name : "default";
}

// Saved connections: "in_K=PORT" lines; an "in_K=" line with no port means
// "leave this input unconnected" (no automatic connection either).
struct SavedConnections {
    bool present[kJackInputs] = {};
    std::vector<std::string> ports[kJackInputs];
};

SavedConnections LoadConnections() {
    SavedConnections saved;
    const auto lines = ReadKeyValueFile(DriverSettingsPath(kJackSettingsFile, false));
    for (int k = 0; k < kJackInputs; ++k) {
        const auto range = lines.equal_range("in_" + std::to_string(k + 1));
        for (auto it = range.first; it != range.second; ++it) {
            saved.present[k] = true;
            if (!it->second.empty()) saved.ports[k].push_back(it->second);
        }
    }
    return saved;
}

std::vector<std::string> ConnectionsOf(jack_client_t* client, jack_port_t* port) {
    std::vector<std::string> names;
    if (const char** list = jack_port_get_all_connections(client, port)) {
        for (int i = 0; list[i] != nullptr; ++i) names.emplace_back(list[i]);
        jack_free(list);
    }
    return names;
}

// The host's blocks do not follow the server's period: any power of two the
// other drivers accept, 512 preferred, whatever the period.
constexpr DriverFace kJackFace{"JACK", "in_", {kDriverMinBufferFrames, kDriverMaxBufferFrames, -1}};

}  // namespace

JackDriver::JackDriver() : DriverBase(kJackDriverClsid, kJackFace), serverName_(ServerName()) {
    sem_init(&watchWake_, 0, 0);
}

JackDriver::~JackDriver() {
    panel_.Stop();
    if (watch_.joinable()) {
        // relaxed: the semaphore post and the join order the rest.
        watchRun_.store(false, std::memory_order_relaxed);
        sem_post(&watchWake_);
        watch_.join();
    }
    disposeBuffers();
    std::unique_ptr<Session> last;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        last = std::move(session_);
    }
    CloseSession(std::move(last));
    sem_destroy(&watchWake_);
}

ASIOBool JackDriver::init(void*) {
    if (watch_.joinable()) return ASIOTrue;
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    // The program's --jack-client option reaches the module as ECHOLAD_JACK_CLIENT.
    if (const char* name = std::getenv("ECHOLAD_JACK_CLIENT"); name != nullptr && name[0] != '\0')
        clientName_ = name;
    // A server that answers now is there before the host asks for the rate;
    // otherwise the watch thread waits for one.
    std::unique_ptr<Session> session = OpenSession(openError_);
    if (session != nullptr) {
        ConnectInitially(*session);
        clientName_ = jack_get_client_name(session->client);
        session_ = std::move(session);  // no other thread yet
        SetState(kDriverReady);
    } else {
        SetState(kDriverWaiting);
    }
    // relaxed: the thread's start orders it for the new thread.
    watchRun_.store(true, std::memory_order_relaxed);
    watch_ = std::thread([this] { WatchLoop(); });
    return ASIOTrue;
}

void JackDriver::getDriverName(char* name) {
    CopyInterfaceString("JACK", name, kDriverNameSize);
}

int32_t JackDriver::getDriverVersion() {
    return 2;
}

void JackDriver::SetState(int32_t state) noexcept {
    // relaxed: a lone value for the window; nothing else rides on it.
    if (state_.exchange(state, std::memory_order_relaxed) != state)
        stateEvents_.fetch_add(1, std::memory_order_relaxed);
}

std::string JackDriver::StatusText() const {
    // relaxed throughout: lone values for the text.
    switch (state_.load(std::memory_order_relaxed)) {
        case kDriverWaiting:
            return "Сервер JACK «" + serverName_ + "» не отвечает, жду его";
        case kDriverSourceGone:
            return "Сервер JACK «" + serverName_ + "» пропал, жду его";
        case kDriverRateChanged:
            return "Сервер JACK вернулся с частотой " +
                   std::to_string(rate_.load(std::memory_order_relaxed)) + " Гц";
        default:
            break;
    }
    const uint64_t xruns = xruns_.load(std::memory_order_relaxed) - xrunsAtStart_;
    if (xruns == 0) return {};
    // The driver itself loses no period: the host takes every block as it fills.
    return "JACK: сбоев " + std::to_string(xruns) + ", потерь 0 с начала захвата";
}

void JackDriver::getErrorMessage(char* string) {
    CopyInterfaceString(StatusText(), string, kErrorMessageSize);
}

ASIOError JackDriver::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    // The eight inputs are there whether a server is or not.
    if (numInputChannels) *numInputChannels = kJackInputs;
    if (numOutputChannels) *numOutputChannels = 0;
    return ASE_OK;
}

int32_t JackDriver::CaptureLatency(const Session& session) {
    jack_nframes_t most = 0;
    for (jack_port_t* port : session.ports) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(port, JackCaptureLatency, &range);
        most = std::max(most, range.max);
    }
    return static_cast<int32_t>(most);
}

ASIOError JackDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (session_ == nullptr) return ASE_NotPresent;
    // The port's capture latency plus what the driver adds: a block is
    // handed over once its last frame came, at the end of the period that
    // brought it, so the longer of a period and a block.
    // relaxed: the value alone; JACK's notification thread updates it.
    const auto period = static_cast<int32_t>(period_.load(std::memory_order_relaxed));
    const int32_t block = buffers_.Created() ? buffers_.Size() : kDefaultBufferFrames;
    if (inputLatency) *inputLatency = CaptureLatency(*session_) + std::max(period, block);
    if (outputLatency) *outputLatency = 0;
    return ASE_OK;
}

ASIOError JackDriver::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) {
    if (minSize) *minSize = Sizes().min;
    if (maxSize) *maxSize = Sizes().max;
    if (preferredSize) *preferredSize = kDefaultBufferFrames;
    if (granularity) *granularity = Sizes().granularity;
    return ASE_OK;
}

ASIOError JackDriver::canSampleRate(ASIOSampleRate sampleRate) {
    // relaxed: the value alone.
    return sampleRate == static_cast<double>(rate_.load(std::memory_order_relaxed)) ? ASE_OK
                                                                                    : ASE_NoClock;
}

ASIOError JackDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    // The server's rate, the last one seen while none answers, kJackAssumedRate
    // before any did. relaxed: the value alone.
    if (sampleRate) *sampleRate = static_cast<double>(rate_.load(std::memory_order_relaxed));
    return ASE_OK;
}
ASIOError JackDriver::setSampleRate(ASIOSampleRate sampleRate) {
    // The server owns the rate; only its own rate can be "set".
    return canSampleRate(sampleRate);
}

void JackDriver::BuffersCreated() {
    supportsResetRequest_ = HostSupports(kAsioResetRequest);
    supportsLatencyChange_ = HostSupports(kAsioLatenciesChanged);
    // relaxed: events of earlier buffers are of no concern to these.
    events_.store(0, std::memory_order_relaxed);
    rateReported_.store(false, std::memory_order_relaxed);
    const uint32_t rate = rate_.load(std::memory_order_relaxed);  // relaxed: a value
    // relaxed: JACK's threads compare against it; a rate change that races
    // with this store is caught by the check below.
    createdRate_.store(rate, std::memory_order_relaxed);
    NoteRate(rate_.load(std::memory_order_relaxed));  // relaxed: a value, compared again
}

void JackDriver::BuffersDisposed() {
    createdRate_.store(0, std::memory_order_relaxed);  // relaxed: see BuffersCreated
}

ASIOError JackDriver::start() {
    if (!buffers_.Created()) return ASE_InvalidMode;
    if (started_) return ASE_OK;
    // Capture starts with or without a server: without one, the first block
    // comes when a server does. The connections are left as they are.
    // No thread captures now (stop() waited for the last cycle), so the
    // capture state is this thread's until capturing_ is set.
    for (int k = 0; k < kJackInputs; ++k) halfStart_[k] = buffers_.Halves(k);
    half_ = 0;
    fill_ = 0;
    havePosition_ = false;
    lastBuffer_.Clear();
    xrunsAtStart_ = xruns_.load(std::memory_order_relaxed);  // relaxed: a statistic
    // release: the state above is seen by the process thread whose load of
    // the flag sees it set.
    capturing_.store(true, std::memory_order_release);
    started_ = true;
    return ASE_OK;
}

ASIOError JackDriver::stop() {
    if (!started_) return ASE_OK;
    // seq_cst: with the process thread's seq_cst store of inCycle_ and load
    // of capturing_, either that cycle sees capture off or we see it in cycle.
    capturing_.store(false, std::memory_order_seq_cst);
    // seq_cst: the other half of that pair; acquire by itself makes the last
    // cycle's capture state and calls happen before our return.
    while (inCycle_.load(std::memory_order_seq_cst)) nanosleep(&kCycleEndPause, nullptr);
    started_ = false;
    return ASE_OK;
}

ASIOError JackDriver::controlPanel() {
    std::string client;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        client = clientName_;
    }
    const std::string program =
        ModuleFolder(reinterpret_cast<const void*>(&QuietJack)) + kPanelProgram;
    const std::string settings = DriverSettingsPath(kJackSettingsFile, true);
    // The panel connects the ports itself with a client of its own and saves
    // the choice; the driver has nothing to redo when it ends (the watch
    // thread sees the new connections and remembers them). It runs beside the
    // window (capture/panel_process.h).
    if (panel_.Running()) return ASE_OK;
    return panel_.Start(program, {settings, client}) == PanelStart::Failed ? ASE_NotPresent
                                                                           : ASE_OK;
}

ASIOError JackDriver::future(int32_t selector, void* opt) {
    if (opt == nullptr) return ASE_NotPresent;
    if (selector == kFuturePanelWatch) {
        *static_cast<int*>(opt) = panel_.WatchFd();
        return ASE_SUCCESS;
    }
    if (selector == kFuturePanelEnded) {
        int status = -1;
        if (!panel_.Reap(status)) return ASE_NotPresent;
        *static_cast<PanelOutcome*>(opt) = {status, status == 0 ? 1 : 0};
        return ASE_SUCCESS;
    }
    if (selector == kFutureJackProcessTiming) {
        // relaxed: a lone switch; the process thread picks it up at its next cycle.
        processTiming_.store(*static_cast<const int32_t*>(opt) != 0, std::memory_order_relaxed);
        return ASE_SUCCESS;
    }
    if (selector == kFutureGetDriverStatus) {
        auto* out = static_cast<DriverSourceReport*>(opt);
        *out = DriverSourceReport{};
        // relaxed throughout: lone values and statistics.
        out->state = state_.load(std::memory_order_relaxed);
        out->events = stateEvents_.load(std::memory_order_relaxed);
        out->xrunsSinceStart = xruns_.load(std::memory_order_relaxed) - xrunsAtStart_;
        out->overrunsSinceStart = 0;  // no period is lost in the driver
        CopyInterfaceString(StatusText(), out->text, sizeof(out->text));
        return ASE_SUCCESS;
    }
    if (selector != kFutureGetDriverCounters) return ASE_NotPresent;
    auto* out = static_cast<DriverCounters*>(opt);
    *out = DriverCounters{};
    // relaxed throughout: independent statistics.
    out->buffersDelivered = buffersDelivered_.load(std::memory_order_relaxed);
    out->fifoOverruns = 0;  // no FIFO: the host takes every block as it fills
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

// The cycle's frame time as the driver counts it: JACK's, except that at a
// period change the frames go on from the last cycle's end (jackd2 moves its
// frame time there by up to a period, even backwards). A jump at an unchanged
// period is a real gap (an xrun) and stays. Process thread; every cycle,
// capturing or not, so that a change while stopped is seen too.
jack_nframes_t JackDriver::CycleFrameTime(Session& session, jack_nframes_t frames) noexcept {
    const jack_nframes_t jack = jack_last_frame_time(session.client);
    if (session.lastFrames != 0 && frames != session.lastFrames)
        session.frameShift = session.lastFrameTime + session.lastFrames - jack;
    session.lastFrames = frames;
    session.lastFrameTime = jack + session.frameShift;
    return session.lastFrameTime;
}

int JackDriver::Process(jack_nframes_t frames, void* arg) {
    auto* session = static_cast<Session*>(arg);
    JackDriver* self = session->driver;
    const jack_nframes_t frameTime = CycleFrameTime(*session, frames);
    // relaxed: a count the watch thread only compares with itself.
    session->cycles.fetch_add(1, std::memory_order_relaxed);
    // seq_cst: stop()'s pair (its store of capturing_, its load of this flag).
    self->inCycle_.store(true, std::memory_order_seq_cst);
    // seq_cst: the other half of stop()'s pair; as an acquire it also pairs
    // with start()'s store, so the capture state it reset is visible.
    if (self->capturing_.load(std::memory_order_seq_cst))
        self->Capture(*session, frameTime, frames);
    // release: this cycle's capture state and calls happen before stop()'s
    // load that sees the flag clear.
    self->inCycle_.store(false, std::memory_order_release);
    return 0;
}

void JackDriver::Capture(const Session& session, jack_nframes_t frameTime, jack_nframes_t frames) {
    // relaxed: a lone switch, see kFutureJackProcessTiming.
    const bool timed = processTiming_.load(std::memory_order_relaxed);
    const uint64_t cpuStart = timed ? ThreadCpuNanos() : 0;
    const uint64_t wallNanos = MonotonicNanos();
    // relaxed: a hint; ForwardEvents' exchange acquires what was raised.
    if (events_.load(std::memory_order_relaxed) != 0) ForwardEvents();
    const float* channels[kJackInputs];
    for (int k = 0; k < kJackInputs; ++k)
        channels[k] =
            halfStart_[k] == nullptr
                ? nullptr
                : static_cast<const float*>(jack_port_get_buffer(session.ports[k], frames));
    const auto size = static_cast<uint32_t>(buffers_.Size());
    uint32_t done = 0;
    while (done < frames) {
        if (fill_ == 0) {
            // The half's first frame: its time record comes from this cycle.
            firstFrameTime_ = frameTime;
            firstWallNanos_ = wallNanos;
            firstRun_ = session.run;
            firstOffset_ = done;
        }
        const uint32_t count = std::min(frames - done, size - fill_);
        for (int k = 0; k < kJackInputs; ++k) {
            if (halfStart_[k] == nullptr) continue;
            int32_t* out = halfStart_[k] + static_cast<std::size_t>(half_) * size + fill_;
            if (channels[k] != nullptr) {
                FloatsToInt32Samples(channels[k] + done, out, count);
            } else {
                std::memset(out, 0, count * sizeof(int32_t));
            }
        }
        fill_ += count;
        done += count;
        if (fill_ == size) {
            DeliverHalf(wallNanos);
            fill_ = 0;
        }
    }
    // relaxed: statistics.
    processCycles_.fetch_add(1, std::memory_order_relaxed);
    if (timed) {
        const uint64_t cpu = ThreadCpuNanos() - cpuStart;
        processCpuTotal_.fetch_add(cpu, std::memory_order_relaxed);
        StoreMax(processCpuMax_, cpu);
    }
}

void JackDriver::Raise(uint32_t events) noexcept {
    // release: the values stored before raising (rate_, ...) are seen by the
    // forwarding thread's acquire exchange. The next process cycle forwards
    // them (or the watch thread, when no client is open).
    events_.fetch_or(events, std::memory_order_release);
}

void JackDriver::NoteRate(uint32_t rate) noexcept {
    rate_.store(rate, std::memory_order_relaxed);  // relaxed: Raise publishes
    // relaxed: see createBuffers; the exchange makes one report per set of buffers.
    const uint32_t created = createdRate_.load(std::memory_order_relaxed);
    if (created != 0 && created != rate && !rateReported_.exchange(true, std::memory_order_relaxed))
        Raise(kEventSampleRate);
}

int JackDriver::OnBufferSize(jack_nframes_t frames, void* arg) {
    JackDriver* self = static_cast<Session*>(arg)->driver;
    // The blocks stay as they are; only the latency the driver reports moves.
    self->period_.store(frames, std::memory_order_relaxed);  // relaxed: Raise publishes
    if (self->createdRate_.load(std::memory_order_relaxed) != 0) self->Raise(kEventLatency);
    return 0;
}

int JackDriver::OnSampleRate(jack_nframes_t rate, void* arg) {
    static_cast<Session*>(arg)->driver->NoteRate(rate);
    return 0;
}

void JackDriver::OnLatency(jack_latency_callback_mode_t mode, void* arg) {
    auto* session = static_cast<Session*>(arg);
    JackDriver* self = session->driver;
    if (mode != JackCaptureLatency) return;
    const int32_t latency = CaptureLatency(*session);
    // relaxed: a value; Raise publishes.
    if (self->reportedLatency_.exchange(latency, std::memory_order_relaxed) != latency &&
        self->createdRate_.load(std::memory_order_relaxed) != 0)
        self->Raise(kEventLatency);
}

int JackDriver::OnXrun(void* arg) {
    // relaxed: a statistic.
    static_cast<Session*>(arg)->driver->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void JackDriver::OnFreewheel(int starting, void* arg) {
    // relaxed: a lone flag, read with each delivered half (DeliverHalf).
    static_cast<Session*>(arg)->driver->freewheel_.store(starting != 0, std::memory_order_relaxed);
}

void JackDriver::OnShutdown(jack_status_t, const char*, void* arg) {
    auto* session = static_cast<Session*>(arg);
    // relaxed: a lone flag; nothing is published with it, and closing the
    // client (jack_client_close ends JACK's threads) orders the rest.
    session->gone.store(true, std::memory_order_relaxed);
    sem_post(&session->driver->watchWake_);
}

void JackDriver::OnPortConnect(jack_port_id_t, jack_port_id_t, int, void* arg) {
    // relaxed: a hint to look again; the look itself asks the server.
    static_cast<Session*>(arg)->driver->connectionsChanged_.store(true, std::memory_order_relaxed);
}

// --- server watch thread -----------------------------------------------------

void JackDriver::WatchLoop() {
    // relaxed: the destructor posts the semaphore after clearing it.
    while (watchRun_.load(std::memory_order_relaxed)) {
        WaitFor(watchWake_, kJackWatchNanos);
        if (!watchRun_.load(std::memory_order_relaxed)) break;
        WatchOnce();
    }
}

void JackDriver::WatchOnce() {
    // This thread is the only writer of session_ now: reading it needs no lock.
    Session* current = session_.get();
    if (current != nullptr && ServerSilent(*current))
        current->gone.store(true, std::memory_order_relaxed);  // relaxed: see OnShutdown
    // relaxed: see OnShutdown.
    if (current != nullptr && current->gone.load(std::memory_order_relaxed)) {
        std::unique_ptr<Session> old;
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            old = std::move(session_);
        }
        CloseSession(std::move(old));
        SetState(kDriverSourceGone);
        ForwardEventsWithoutClient();
        return;  // the server has just gone; look for it again at the next tick
    }
    if (current == nullptr) {
        ForwardEventsWithoutClient();
        std::unique_ptr<Session> session = OpenSession(openError_);
        if (session == nullptr) return;
        if (everConnected_) {
            RestoreConnections(*session);
        } else {
            ConnectInitially(*session);
        }
        const uint32_t created = createdRate_.load(std::memory_order_relaxed);  // relaxed: a value
        const bool otherRate = created != 0 && created != rate_.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(sessionMutex_);
        clientName_ = jack_get_client_name(session->client);
        session_ = std::move(session);
        SetState(otherRate ? kDriverRateChanged : kDriverReady);
        return;
    }
    std::lock_guard<std::mutex> lock(sessionMutex_);
    RestoreConnections(*current);
    RememberLiveConnections(*current);
}

// True when the server has not run this client for kJackSilentLooks looks:
// it died without a word, or hangs. Either way the client is of no use.
bool JackDriver::ServerSilent(Session& session) {
    // relaxed: see Process.
    const uint64_t cycles = session.cycles.load(std::memory_order_relaxed);
    if (cycles != lastCycles_) {
        lastCycles_ = cycles;
        silentLooks_ = 0;
        return false;
    }
    return ++silentLooks_ >= kJackSilentLooks;
}

std::unique_ptr<JackDriver::Session> JackDriver::OpenSession(std::string& error) {
    auto session = std::make_unique<Session>();
    session->driver = this;
    session->run = ++runs_;
    lastCycles_ = 0;
    silentLooks_ = 0;
    jack_status_t status{};
    // Back on a server: the name we had, so that others' connections to us
    // and the user's picture of the graph stay right.
    const bool sameName = everConnected_;
    // Always the server named when the driver was made, even if the
    // environment changes meanwhile; "default" is left to the library.
    const bool named = serverName_ != "default";
    const auto options = static_cast<jack_options_t>(
        JackNoStartServer | (named ? JackServerName : 0) | (sameName ? JackUseExactName : 0));
    jack_client_t* client =
        jack_client_open(clientName_.c_str(), options, &status, serverName_.c_str());
    if (client == nullptr && sameName && (status & JackNameNotUnique) != 0)
        client =
            jack_client_open(kClientName, static_cast<jack_options_t>(options & ~JackUseExactName),
                             &status, serverName_.c_str());
    if (client == nullptr) {
        error = "no server";
        return nullptr;
    }
    session->client = client;
    for (int k = 0; k < kJackInputs; ++k) {
        const std::string name = "in_" + std::to_string(k + 1);
        session->ports[k] =
            jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (session->ports[k] == nullptr) {
            error = "port " + name;
            jack_client_close(client);
            return nullptr;
        }
    }
    Session* arg = session.get();
    jack_set_process_callback(client, &JackDriver::Process, arg);
    jack_set_buffer_size_callback(client, &JackDriver::OnBufferSize, arg);
    jack_set_sample_rate_callback(client, &JackDriver::OnSampleRate, arg);
    jack_set_latency_callback(client, &JackDriver::OnLatency, arg);
    jack_set_xrun_callback(client, &JackDriver::OnXrun, arg);
    jack_set_freewheel_callback(client, &JackDriver::OnFreewheel, arg);
    jack_set_port_connect_callback(client, &JackDriver::OnPortConnect, arg);
    jack_on_info_shutdown(client, &JackDriver::OnShutdown, arg);
    if (jack_activate(client) != 0) {
        error = "activate";
        jack_client_close(client);
        return nullptr;
    }
    // Only now: a server may settle on another period at activation
    // (PipeWire does); the buffer-size callback follows every later change.
    period_.store(jack_get_buffer_size(client), std::memory_order_relaxed);  // relaxed: a value
    NoteRate(jack_get_sample_rate(client));
    reportedLatency_.store(CaptureLatency(*session),
                           std::memory_order_relaxed);  // relaxed: a value
    error.clear();
    return session;
}

void JackDriver::CloseSession(std::unique_ptr<Session> session) {
    if (session == nullptr) return;
    // relaxed: see OnShutdown.
    if (!session->gone.load(std::memory_order_relaxed)) jack_deactivate(session->client);
    // After this no thread of that client runs, so the session can go.
    jack_client_close(session->client);
}

// The first client's connections: the saved sources of each input that has
// any, the k-th physical capture port for an input without a saved line. A
// saved source the server does not have yet is connected when it appears.
void JackDriver::ConnectInitially(Session& session) {
    everConnected_ = true;
    // The program's --no-connect option (ECHOLAD_JACK_NO_CONNECT=1): the
    // user or a session manager makes the connections.
    if (const char* off = std::getenv("ECHOLAD_JACK_NO_CONNECT"); off != nullptr && off[0] == '1')
        return;
    const SavedConnections saved = LoadConnections();
    const char** physical = jack_get_ports(session.client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsOutput);
    int physicalCount = 0;
    while (physical != nullptr && physical[physicalCount] != nullptr) ++physicalCount;
    for (int k = 0; k < kJackInputs; ++k) {
        if (saved.present[k]) {
            sources_[k] = saved.ports[k];
        } else if (k < physicalCount) {
            sources_[k] = {physical[k]};
        } else {
            sources_[k].clear();
        }
        pending_[k] = sources_[k];
    }
    if (physical != nullptr) jack_free(physical);
    RestoreConnections(session);
}

// Connects the sources still waiting for their ports, if these are there now.
// On a new server every source of an input waits.
void JackDriver::RestoreConnections(Session& session) {
    for (int k = 0; k < kJackInputs; ++k) {
        if (session.run != pendingRun_) pending_[k] = sources_[k];
        auto& waiting = pending_[k];
        const char* mine = jack_port_name(session.ports[k]);
        std::erase_if(waiting, [&](const std::string& source) {
            if (jack_port_by_name(session.client, source.c_str()) == nullptr) return false;
            if (!jack_port_connected_to(session.ports[k], source.c_str()))
                jack_connect(session.client, source.c_str(), mine);
            return true;
        });
    }
    pendingRun_ = session.run;
}

// After a change in the graph, the inputs' connections are taken as their
// sources, one tick later if nothing changed in between: a server that is
// going away may drop connections just before it says so, and those must not
// be forgotten.
void JackDriver::RememberLiveConnections(Session& session) {
    // relaxed: a hint, see OnPortConnect.
    if (connectionsChanged_.exchange(false, std::memory_order_relaxed)) {
        for (int k = 0; k < kJackInputs; ++k)
            seen_[k] = ConnectionsOf(session.client, session.ports[k]);
        seenPending_ = true;
        return;
    }
    if (!seenPending_) return;
    seenPending_ = false;
    for (int k = 0; k < kJackInputs; ++k) {
        sources_[k] = seen_[k];
        for (const auto& waiting : pending_[k])
            if (std::find(sources_[k].begin(), sources_[k].end(), waiting) == sources_[k].end())
                sources_[k].push_back(waiting);
    }
}

// --- calling the host ---------------------------------------------------------

// Process thread while capturing; the watch thread while no client is open.
void JackDriver::ForwardEvents() {
    // acquire: pairs with Raise's release.
    const uint32_t events = events_.exchange(0, std::memory_order_acquire);
    if (events == 0) return;
    auto message = [this](int32_t selector, int32_t value) {
        if (callbacks_->asioMessage != nullptr)
            callbacks_->asioMessage(selector, value, nullptr, nullptr);
    };
    if ((events & kEventSampleRate) != 0) {
        // The host's notice, then its reset: buffers and analysis are made
        // for the old rate. relaxed: the exchange above acquired the rate.
        if (callbacks_->sampleRateDidChange != nullptr)
            callbacks_->sampleRateDidChange(
                static_cast<double>(rate_.load(std::memory_order_relaxed)));
        if (supportsResetRequest_) message(kAsioResetRequest, 0);
    }
    if ((events & kEventLatency) != 0 && supportsLatencyChange_) message(kAsioLatenciesChanged, 0);
}

// Watch thread, with no client open: no process cycle will forward what the
// last client raised (a rate it reported just before its server went), so
// this thread does, under the process thread's protocol with stop(). No
// process thread runs now (the last client is closed and only this thread
// opens the next), so the two never use inCycle_ at once.
void JackDriver::ForwardEventsWithoutClient() {
    // relaxed: a hint; ForwardEvents' exchange acquires what was raised.
    if (events_.load(std::memory_order_relaxed) == 0) return;
    // seq_cst (both): stop()'s pair, as in Process.
    inCycle_.store(true, std::memory_order_seq_cst);
    if (capturing_.load(std::memory_order_seq_cst)) ForwardEvents();
    // release: as in Process.
    inCycle_.store(false, std::memory_order_release);
}

// The half just filled, to the host: its time record comes from the cycle
// that brought its first frame (JACK's frame time there plus the frames
// before it, and that cycle's wall-clock time plus their duration).
// `lastCycleNanos`: the wall-clock time of the cycle that brought its last.
void JackDriver::DeliverHalf(uint64_t lastCycleNanos) {
    const auto size = static_cast<uint32_t>(buffers_.Size());
    const int32_t h = half_;

    // The time record: JACK's frame time of the first frame, widened to 64
    // bits across the 32-bit wrap, and its wall-clock time. A new server's
    // frame times start anew: the positions go on from where they were.
    const uint32_t rate = std::max<uint32_t>(rate_.load(std::memory_order_relaxed), 1);
    const uint32_t offset = firstOffset_;
    const uint32_t frame32 = firstFrameTime_ + offset;
    bool restarted = false;
    if (!havePosition_) {
        frame64_ = frame32;
        havePosition_ = true;
    } else if (firstRun_ != lastRun_) {
        frame64_ += size;
        restarted = true;  // a new server: the signal does not join
    } else {
        frame64_ += static_cast<int32_t>(frame32 - lastFrame32_);
    }
    lastRun_ = firstRun_;
    lastFrame32_ = frame32;
    const uint64_t systemNanos = firstWallNanos_ + uint64_t{offset} * kNanosPerSecond / rate;
    std::memset(&time_, 0, sizeof(time_));
    time_.timeInfo.speed = 1.0;
    time_.timeInfo.samplePosition = AsioFromInt64(frame64_);
    time_.timeInfo.systemTime = AsioFromInt64(static_cast<int64_t>(systemNanos));
    time_.timeInfo.sampleRate = static_cast<double>(rate);
    time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    if (restarted) time_.timeInfo.flags |= kSourceRestarted;
    // relaxed: a flag of its own; freewheeling, the host may wait for room.
    if (freewheel_.load(std::memory_order_relaxed)) time_.timeInfo.flags |= kFreewheelDelivery;
    lastBuffer_.Publish(frame64_, static_cast<int64_t>(systemNanos));

    const uint64_t intakeStart = MonotonicNanos();
    const uint64_t latency = intakeStart > lastCycleNanos ? intakeStart - lastCycleNanos : 0;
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
