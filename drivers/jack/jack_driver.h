// SPDX-License-Identifier: GPL-3.0-or-later
// The "JACK" driver: a JACK client "echolad" with eight input ports in_1..in_8,
// offered to the host as an IOpenASIO driver with eight inputs of sample type
// 18 (signed 32-bit) at the server's rate, in buffers of 512 frames (or
// another power of two from 64 to 8192 the host asks for) whatever the
// server's period: the process thread fills the host's halves across cycle
// boundaries, so a period change is absorbed here and never reaches the host.
// The program's command line may rename the client (ECHOLAD_JACK_CLIENT, read
// at init) and turn off the connections made with the first client
// (ECHOLAD_JACK_NO_CONNECT=1).
//
// The driver outlives its server: init succeeds without one, and while no
// server answers the server watch thread tries to reach one of the same name
// four times a second. A server that comes back gets the same client name and
// the connections the inputs had; at the rate the buffers were made for,
// capture goes on by itself, at another rate the host is told
// (sampleRateDidChange, then kAsioResetRequest).
//
// This class is the driver face and the process callback; the client, its
// connections and the server watch are the session's (JackSession,
// drivers/jack/jack_session.h), which reports to it through
// JackSessionEvents.
//
// Status for the window: future(kFutureGetDriverStatus, &DriverSourceReport)
// (capture/driver_status.h) and getErrorMessage, which says
//   "Сервер JACK «NAME» не отвечает, жду его"     no server since init (kDriverWaiting)
//   "Сервер JACK «NAME» пропал, жду его"          the server went away (kDriverSourceGone)
//   "Сервер JACK вернулся с частотой R Гц"        back at another rate (kDriverRateChanged)
//   "JACK: сбоев X, потерь Y с начала захвата"    xruns since start (Y, periods the driver
//                                                 lost, is always 0: it loses none)
//   ""                                            all is well
//
// Threads:
//   IOpenASIO methods - the host's window thread, one at a time (see
//                       capture/driver_module.h); getSamplePosition and
//                       outputReady also on the process thread inside a
//                       buffer switch, real-time safe. stop() waits (short
//                       sleeps) until no process cycle that calls the host is
//                       under way; after it returns the host is not called.
//   JACK process thread (Cycle) - real time; the only thread that calls the
//                       host while a server runs us. While capturing, converts
//                       the cycle's frames from the port buffers into the
//                       host's current half and, each time a half is full,
//                       calls bufferSwitchTimeInfo with direct processing (a
//                       period longer than the block gives several calls in
//                       one cycle, a shorter one fills a half over several
//                       cycles); at the start of a cycle it forwards server
//                       events to the host (asioMessage, sampleRateDidChange).
//                       Never allocates, locks, blocks or does file I/O, and
//                       makes no system call of its own unless its timing is
//                       switched on (kFutureJackProcessTiming); the host's
//                       hand-over makes its own (its window thread's wake-up).
//                       In freewheel mode only (JACK is then not real time and
//                       runs as fast as its clients) the host may wait inside
//                       the buffer switch for room in its recording, which
//                       slows the freewheel down and loses nothing.
//   JACK notification thread (buffer size, rate, latency, xrun, freewheel)
//                       - sets atomics (the JackSessionEvents below). Never
//                       calls the host.
//   server watch thread - the session's (drivers/jack/jack_session.h): opens
//                       and closes the client and keeps its connections.
//                       While no client is open (so no process thread runs)
//                       it forwards the server events a vanished client left
//                       (WithoutClient, ClientGone); it sets the state.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "capture/asio.h"
#include "capture/driver_interface.h"
#include "capture/panel_process.h"
#include "drivers/common/driver_base.h"
#include "drivers/common/driver_settings.h"
#include "drivers/jack/jack_session.h"

namespace echolad {

// {6E3A1C52-8F0B-4B7E-9C1D-2A5F0E4B7D31}
inline constexpr Guid kJackDriverClsid{
    0x6E3A1C52, 0x8F0B, 0x4B7E, {0x9C, 0x1D, 0x2A, 0x5F, 0x0E, 0x4B, 0x7D, 0x31}};

// The rate the driver reports before it has ever reached a server.
inline constexpr uint32_t kJackAssumedRate = 48000;

// future() selectors of this driver (window thread; answer ASE_SUCCESS):
//   kFutureGetDriverCounters (capture/driver_counters.h),
//   kFutureGetDriverStatus (capture/driver_status.h), and
//   kFutureJackProcessTiming: opt points to an int32; non-zero has the process
//   callback time itself (two reads of the thread's CPU clock, system calls,
//   per cycle) into DriverCounters::processCpuNanos*, zero stops it. Off
//   until switched on: a diagnostic for measurements, not for normal use.
inline constexpr int32_t kFutureJackProcessTiming = 0x45434C02;

class JackDriver final : public DriverBase, private JackSessionEvents {
  public:
    JackDriver();
    JackDriver(const JackDriver&) = delete;
    JackDriver& operator=(const JackDriver&) = delete;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* opt) override;

  private:
    ~JackDriver() override;

    void BuffersCreated() override;
    void BuffersDisposed() override;

    // Event bits the JACK threads (and the watch thread) leave for the thread
    // that calls the host.
    enum : uint32_t {
        kEventSampleRate = 1,
        kEventLatency = 2,
    };

    // JackSessionEvents.
    void Cycle(JackClient& client, jack_nframes_t frames) noexcept override;
    void PeriodChanged(jack_nframes_t frames) noexcept override;
    void RateChanged(jack_nframes_t rate) noexcept override;
    void LatencyChanged(int32_t latency) noexcept override;
    void Xrun() noexcept override;
    void FreewheelChanged(bool on) noexcept override;
    void ClientOpened(jack_nframes_t period, jack_nframes_t rate, int32_t latency) override;
    void ClientReady() override;
    void ClientGone() override;
    void WithoutClient() override;

    static jack_nframes_t CycleFrameTime(JackClient& client, jack_nframes_t frames) noexcept;
    void Raise(uint32_t events) noexcept;
    void NoteRate(uint32_t rate) noexcept;
    void SetState(int32_t state) noexcept;
    std::string StatusText() const;

    // Process thread while capturing (the watch thread for ForwardEvents
    // while no client is open).
    void ForwardEvents();
    void ForwardEventsWithoutClient();
    void Capture(const JackClient& client, jack_nframes_t frameTime, jack_nframes_t frames);
    void DeliverHalf(uint64_t lastCycleNanos);

    PanelProcess panel_;         // the control panel program while it runs (window thread)
    DriverSettingsPlace place_;  // set by the host before init (window thread)

    // Server state as last reported by JACK's threads or the watch thread.
    std::atomic<uint32_t> period_{0};
    std::atomic<uint32_t> rate_{kJackAssumedRate};
    std::atomic<int32_t> reportedLatency_{0};
    std::atomic<bool> freewheel_{false};
    std::atomic<bool> processTiming_{false};  // see kFutureJackProcessTiming
    std::atomic<int32_t> state_{0};           // a DriverState
    std::atomic<uint32_t> stateEvents_{0};
    std::atomic<uint32_t> events_{0};

    // Buffers and capture (window thread writes while not capturing, the
    // process thread reads while capturing; start()'s release of capturing_
    // and stop()'s wait for inCycle_ order the accesses).
    bool started_ = false;
    bool supportsResetRequest_ = false;
    bool supportsLatencyChange_ = false;
    uint64_t xrunsAtStart_ = 0;
    // Rate the buffers were made for; 0 while none exist. JACK's threads and
    // the watch thread compare against it to decide whether a rate concerns
    // the host.
    std::atomic<uint32_t> createdRate_{0};
    std::atomic<bool> rateReported_{false};  // the host was told of another rate
    std::atomic<bool> capturing_{false};
    // Set by the thread that may call the host (the process thread, or the
    // watch thread while no client is open) before it looks at capturing_,
    // cleared when it is done: stop() waits for it to be clear.
    std::atomic<bool> inCycle_{false};

    // Capture state: reset by start() before it sets capturing_, then the
    // process thread's own (the watch thread closes one client, which ends
    // its threads, before it opens the next, so process threads never overlap).
    int32_t* halfStart_[kJackInputs] = {};  // half 0 of each requested input, else nullptr
    int32_t half_ = 0;                      // the half being filled
    uint32_t fill_ = 0;                     // frames in it so far
    // The cycle that brought the half's first frame, and where in it that was.
    uint32_t firstFrameTime_ = 0;
    uint64_t firstWallNanos_ = 0;
    uint32_t firstRun_ = 0;
    uint32_t firstOffset_ = 0;
    bool havePosition_ = false;
    uint32_t lastRun_ = 0;
    uint32_t lastFrame32_ = 0;
    int64_t frame64_ = 0;

    // Counters (Relaxed: independent statistics).
    std::atomic<uint64_t> buffersDelivered_{0};
    std::atomic<uint64_t> xruns_{0};
    std::atomic<uint64_t> processCycles_{0};
    std::atomic<uint64_t> processCpuTotal_{0};
    std::atomic<uint64_t> processCpuMax_{0};
    std::atomic<uint64_t> latencyTotal_{0};
    std::atomic<uint64_t> latencyMax_{0};
    std::atomic<uint64_t> intakeTotal_{0};
    std::atomic<uint64_t> intakeMax_{0};

    // The client and the server watch; last, so that it goes first (the
    // destructor closes the client before any of the above goes).
    JackSession session_{*this};
};

}  // namespace echolad
