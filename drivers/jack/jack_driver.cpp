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
#include "platform/monotonic_clock.h"

namespace echolad {
namespace {

constexpr const char* kPanelProgram = "echolad-jack-panel";
// stop()'s pause while a process cycle is still calling the host.
constexpr timespec kCycleEndPause{0, 200000};  // 200 us

// An address in this module, to find its folder by.
void Anchor() {}

// The calling thread's CPU time in nanoseconds: a system call (no vDSO).
uint64_t ThreadCpuNanos() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

// The host's blocks do not follow the server's period: any power of two the
// other drivers accept, 512 preferred, whatever the period.
constexpr DriverFace kJackFace{"JACK", "in_", {kDriverMinBufferFrames, kDriverMaxBufferFrames, -1}};

}  // namespace

JackDriver::JackDriver() : DriverBase(kJackDriverClsid, kJackFace) {}

JackDriver::~JackDriver() {
    panel_.Stop();
    session_.Stop();
    disposeBuffers();
    session_.Close();  // no JACK thread calls this driver after it
}

ASIOBool JackDriver::init(void*) {
    if (session_.Started()) return ASIOTrue;
    // The program's --jack-client option reaches the module as ECHOLAD_JACK_CLIENT.
    std::string clientName = "echolad";
    if (const char* name = std::getenv("ECHOLAD_JACK_CLIENT"); name != nullptr && name[0] != '\0')
        clientName = name;
    // A session manager's client ID comes before both.
    if (!place_.clientName.empty()) clientName = place_.clientName;
    // The driver opens without a server: the session's watch waits for one.
    if (!session_.Start(clientName, place_.Path(kJackSettingsFile, false)))
        SetState(kDriverWaiting);
    return ASIOTrue;
}

void JackDriver::getDriverName(char* name) {
    CopyInterfaceString("JACK", name, kDriverNameSize);
}

int32_t JackDriver::getDriverVersion() {
    return 2;
}

void JackDriver::SetState(int32_t state) noexcept {
    // Relaxed: a lone value for the window; nothing else rides on it.
    if (state_.exchange(state, std::memory_order_relaxed) != state)
        stateEvents_.fetch_add(1, std::memory_order_relaxed);
}

std::string JackDriver::StatusText() const {
    // relaxed throughout: lone values for the text.
    switch (state_.load(std::memory_order_relaxed)) {
        case kDriverWaiting:
            return "Сервер JACK «" + session_.ServerName() + "» не отвечает, жду его";
        case kDriverSourceGone:
            return "Сервер JACK «" + session_.ServerName() + "» пропал, жду его";
        case kDriverRateChanged:
            return "Сервер JACK вернулся с частотой " +
                   std::to_string(rate_.load(std::memory_order_relaxed)) + " Гц";
        default:
            break;
    }
    const uint64_t xruns = xruns_.load(std::memory_order_relaxed) - xrunsAtStart_;
    if (xruns == 0) return session_.ConnectNotice();
    // The driver itself loses no period: the host takes every block as it fills.
    return "JACK: сбоев " + std::to_string(xruns) + ", потерь 0 с начала захвата";
}

void JackDriver::getErrorMessage(char* string) {
    CopyInterfaceString(StatusText(), string, kErrorMessageSize);
}

ASIOError JackDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    int32_t portLatency = 0;
    if (!session_.CaptureLatency(portLatency)) return ASE_NotPresent;
    // The port's capture latency plus what the driver adds: a block is
    // handed over once its last frame came, at the end of the period that
    // brought it, so the longer of a period and a block.
    // Relaxed: the value alone; JACK's notification thread updates it.
    const auto period = static_cast<int32_t>(period_.load(std::memory_order_relaxed));
    const int32_t block = buffers_.Created() ? buffers_.Size() : kDefaultBufferFrames;
    if (inputLatency) *inputLatency = portLatency + std::max(period, block);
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
    // Relaxed: the value alone.
    return sampleRate == static_cast<double>(rate_.load(std::memory_order_relaxed)) ? ASE_OK
                                                                                    : ASE_NoClock;
}

ASIOError JackDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    // The server's rate, the last one seen while none answers, kJackAssumedRate
    // before any did. Relaxed: the value alone.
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
    // Relaxed: events of earlier buffers are of no concern to these.
    events_.store(0, std::memory_order_relaxed);
    rateReported_.store(false, std::memory_order_relaxed);
    const uint32_t rate = rate_.load(std::memory_order_relaxed);  // Relaxed: a value
    // Relaxed: JACK's threads compare against it; a rate change that races
    // with this store is caught by the check below.
    createdRate_.store(rate, std::memory_order_relaxed);
    NoteRate(rate_.load(std::memory_order_relaxed));  // Relaxed: a value, compared again
}

void JackDriver::BuffersDisposed() {
    createdRate_.store(0, std::memory_order_relaxed);  // Relaxed: see BuffersCreated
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
    xrunsAtStart_ = xruns_.load(std::memory_order_relaxed);  // Relaxed: a statistic
    // Release: the state above is seen by the process thread whose load of
    // the flag sees it set.
    capturing_.store(true, std::memory_order_release);
    started_ = true;
    return ASE_OK;
}

ASIOError JackDriver::stop() {
    if (!started_) return ASE_OK;
    // Sequentially consistent: with the process thread's seq_cst store of inCycle_ and load
    // of capturing_, either that cycle sees capture off or we see it in cycle.
    capturing_.store(false, std::memory_order_seq_cst);
    // Sequentially consistent: the other half of that pair; acquire by itself makes the last
    // cycle's capture state and calls happen before our return.
    while (inCycle_.load(std::memory_order_seq_cst)) nanosleep(&kCycleEndPause, nullptr);
    started_ = false;
    return ASE_OK;
}

ASIOError JackDriver::controlPanel() {
    const std::string client = session_.ClientName();
    const std::string program =
        ModuleFolder(reinterpret_cast<const void*>(&Anchor)) + kPanelProgram;
    const std::string settings = place_.Path(kJackSettingsFile, true);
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
    if (place_.Take(selector, opt)) return ASE_SUCCESS;
    if (selector == kFutureSaveDriverSettings)
        return session_.SaveConnections(place_.Path(kJackSettingsFile, true)) ? ASE_SUCCESS
                                                                              : ASE_NotPresent;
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
        // Relaxed: a lone switch; the process thread picks it up at its next cycle.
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
        out->serverPeriod = session_.Started() ? period_.load(std::memory_order_relaxed) : 0;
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

// --- JACK's threads ---------------------------------------------------------

// The cycle's frame time as the driver counts it: JACK's, except that at a
// period change the frames go on from the last cycle's end (jackd2 moves its
// frame time there by up to a period, even backwards). A jump at an unchanged
// period is a real gap (an xrun) and stays. Process thread; every cycle,
// capturing or not, so that a change while stopped is seen too.
jack_nframes_t JackDriver::CycleFrameTime(JackClient& client, jack_nframes_t frames) noexcept {
    const jack_nframes_t jack = jack_last_frame_time(client.client);
    if (client.lastFrames != 0 && frames != client.lastFrames)
        client.frameShift = client.lastFrameTime + client.lastFrames - jack;
    client.lastFrames = frames;
    client.lastFrameTime = jack + client.frameShift;
    return client.lastFrameTime;
}

// The process callback.
void JackDriver::Cycle(JackClient& client, jack_nframes_t frames) noexcept {
    const jack_nframes_t frameTime = CycleFrameTime(client, frames);
    // Sequentially consistent: stop()'s pair (its store of capturing_, its load of this flag).
    inCycle_.store(true, std::memory_order_seq_cst);
    // Sequentially consistent: the other half of stop()'s pair; as an acquire it also pairs
    // with start()'s store, so the capture state it reset is visible.
    if (capturing_.load(std::memory_order_seq_cst)) Capture(client, frameTime, frames);
    // Release: this cycle's capture state and calls happen before stop()'s
    // load that sees the flag clear.
    inCycle_.store(false, std::memory_order_release);
}

void JackDriver::Capture(const JackClient& client, jack_nframes_t frameTime,
                         jack_nframes_t frames) {
    // Relaxed: a lone switch, see kFutureJackProcessTiming.
    const bool timed = processTiming_.load(std::memory_order_relaxed);
    const uint64_t cpuStart = timed ? ThreadCpuNanos() : 0;
    const uint64_t wallNanos = MonotonicNanos();
    // Relaxed: a hint; ForwardEvents' exchange acquires what was raised.
    if (events_.load(std::memory_order_relaxed) != 0) ForwardEvents();
    // A server at another rate than the buffers were made for: its frames
    // belong in none of them (the host was told and resets). Relaxed: values;
    // createdRate_ does not change while capturing.
    if (rate_.load(std::memory_order_relaxed) != createdRate_.load(std::memory_order_relaxed))
        return;
    const float* channels[kJackInputs];
    for (int k = 0; k < kJackInputs; ++k)
        channels[k] =
            halfStart_[k] == nullptr
                ? nullptr
                : static_cast<const float*>(jack_port_get_buffer(client.ports[k], frames));
    const auto size = static_cast<uint32_t>(buffers_.Size());
    uint32_t done = 0;
    while (done < frames) {
        if (fill_ == 0) {
            // The half's first frame: its time record comes from this cycle.
            firstFrameTime_ = frameTime;
            firstWallNanos_ = wallNanos;
            firstRun_ = client.run;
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
    // Relaxed: statistics.
    processCycles_.fetch_add(1, std::memory_order_relaxed);
    if (timed) {
        const uint64_t cpu = ThreadCpuNanos() - cpuStart;
        processCpuTotal_.fetch_add(cpu, std::memory_order_relaxed);
        StoreMax(processCpuMax_, cpu);
    }
}

void JackDriver::Raise(uint32_t events) noexcept {
    // Release: the values stored before raising (rate_, ...) are seen by the
    // forwarding thread's acquire exchange. The next process cycle forwards
    // them (or the watch thread, when no client is open).
    events_.fetch_or(events, std::memory_order_release);
}

void JackDriver::NoteRate(uint32_t rate) noexcept {
    rate_.store(rate, std::memory_order_relaxed);  // Relaxed: Raise publishes
    // Relaxed: see BuffersCreated; the exchange makes one report per set of buffers.
    const uint32_t created = createdRate_.load(std::memory_order_relaxed);
    if (created != 0 && created != rate && !rateReported_.exchange(true, std::memory_order_relaxed))
        Raise(kEventSampleRate);
}

void JackDriver::PeriodChanged(jack_nframes_t frames) noexcept {
    // The blocks stay as they are; only the latency the driver reports moves.
    period_.store(frames, std::memory_order_relaxed);  // Relaxed: Raise publishes
    if (createdRate_.load(std::memory_order_relaxed) != 0) Raise(kEventLatency);
}

void JackDriver::RateChanged(jack_nframes_t rate) noexcept {
    NoteRate(rate);
}

void JackDriver::LatencyChanged(int32_t latency) noexcept {
    // Relaxed: a value; Raise publishes.
    if (reportedLatency_.exchange(latency, std::memory_order_relaxed) != latency &&
        createdRate_.load(std::memory_order_relaxed) != 0)
        Raise(kEventLatency);
}

void JackDriver::Xrun() noexcept {
    xruns_.fetch_add(1, std::memory_order_relaxed);  // Relaxed: a statistic
}

void JackDriver::FreewheelChanged(bool on) noexcept {
    // Relaxed: a lone flag, read with each delivered half (DeliverHalf).
    freewheel_.store(on, std::memory_order_relaxed);
}

// --- the thread that opens and closes the clients ----------------------------

void JackDriver::ClientOpened(jack_nframes_t period, jack_nframes_t rate, int32_t latency) {
    period_.store(period, std::memory_order_relaxed);  // Relaxed: a value
    NoteRate(rate);
    reportedLatency_.store(latency, std::memory_order_relaxed);  // Relaxed: a value
}

void JackDriver::ClientReady() {
    // Relaxed: values.
    const uint32_t created = createdRate_.load(std::memory_order_relaxed);
    const bool otherRate = created != 0 && created != rate_.load(std::memory_order_relaxed);
    SetState(otherRate ? kDriverRateChanged : kDriverReady);
}

void JackDriver::ClientGone() {
    SetState(kDriverSourceGone);
    ForwardEventsWithoutClient();
}

void JackDriver::WithoutClient() {
    ForwardEventsWithoutClient();
}

// --- calling the host ---------------------------------------------------------

// Process thread while capturing; the watch thread while no client is open.
void JackDriver::ForwardEvents() {
    // Acquire: pairs with Raise's release.
    const uint32_t events = events_.exchange(0, std::memory_order_acquire);
    if (events == 0) return;
    auto message = [this](int32_t selector, int32_t value) {
        if (callbacks_->asioMessage != nullptr)
            callbacks_->asioMessage(selector, value, nullptr, nullptr);
    };
    if ((events & kEventSampleRate) != 0) {
        // The host's notice, then its reset: buffers and analysis are made
        // for the old rate. Relaxed: the exchange above acquired the rate.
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
    // Relaxed: a hint; ForwardEvents' exchange acquires what was raised.
    if (events_.load(std::memory_order_relaxed) == 0) return;
    // seq_cst (both): stop()'s pair, as in Cycle.
    inCycle_.store(true, std::memory_order_seq_cst);
    if (capturing_.load(std::memory_order_seq_cst)) ForwardEvents();
    // Release: as in Cycle.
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
    uint32_t flags = restarted ? kSourceRestarted : 0;
    // Relaxed: a flag of its own; freewheeling, the host may wait for room.
    if (freewheel_.load(std::memory_order_relaxed)) flags |= kFreewheelDelivery;
    const HandOverTimes times =
        HandOver(h, frame64_, static_cast<int64_t>(systemNanos), static_cast<double>(rate), flags);
    const auto start = static_cast<uint64_t>(times.start);
    const uint64_t latency = start > lastCycleNanos ? start - lastCycleNanos : 0;
    const auto intake = static_cast<uint64_t>(times.took);
    half_ = h ^ 1;
    // Relaxed: statistics.
    buffersDelivered_.fetch_add(1, std::memory_order_relaxed);
    latencyTotal_.fetch_add(latency, std::memory_order_relaxed);
    StoreMax(latencyMax_, latency);
    intakeTotal_.fetch_add(intake, std::memory_order_relaxed);
    StoreMax(intakeMax_, intake);
}

}  // namespace echolad
