// The "JACK" driver: a JACK client "echolad" with eight input ports in_1..in_8,
// offered to the host as an IOpenASIO driver with eight inputs of sample type
// 18 (signed 32-bit), at the server's rate and period. The program's
// command line may rename the client (ECHOLAD_JACK_CLIENT, read at init) and
// turn off the connections made at start (ECHOLAD_JACK_NO_CONNECT=1).
//
// Threads:
//   IOpenASIO methods - the host's window thread, one at a time (see
//                       capture/driver_module.h); getSamplePosition and
//                       outputReady also on the delivery thread, real-time safe.
//   JACK process thread (Process) - real time: copies the eight port buffers
//                       into the CaptureFifo and wakes the delivery thread
//                       (sem_post). Never allocates, locks, blocks or does file
//                       I/O, and makes no other system call unless its timing
//                       is switched on (kFutureJackProcessTiming). In freewheel mode only (JACK is
//                       then not real time and runs as fast as its clients) a full FIFO makes it
//                       wait for room, so that a freewheel run loses nothing.
//   JACK notification thread (buffer size, rate, latency, xrun, freewheel,
//                       shutdown) - sets atomics and wakes the delivery thread.
//   delivery thread   - from start to stop: converts FIFO frames into the
//                       host's halves and calls bufferSwitchTimeInfo with
//                       direct processing; forwards server events to the host
//                       (asioMessage, sampleRateDidChange). The only thread that
//                       calls the host.
#pragma once

#include <jack/jack.h>
#include <semaphore.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/asio.h"
#include "drivers/common/buffer_time.h"
#include "drivers/common/capture_fifo.h"
#include "drivers/common/driver_interface.h"
#include "drivers/common/driver_object.h"

namespace echolad {

// {6E3A1C52-8F0B-4B7E-9C1D-2A5F0E4B7D31}
inline constexpr Guid kJackDriverClsid{
    0x6E3A1C52, 0x8F0B, 0x4B7E, {0x9C, 0x1D, 0x2A, 0x5F, 0x0E, 0x4B, 0x7D, 0x31}};

inline constexpr int kJackInputs = kDriverInputs;
inline constexpr const char* kJackSettingsFile = "jack-driver.ini";

// future() selectors of this driver (window thread; answer ASE_SUCCESS):
//   kFutureGetDriverCounters (drivers/common/driver_counters.h), and
//   kFutureJackProcessTiming: opt points to an int32; non-zero has the process
//   callback time itself (two reads of the thread's CPU clock, system calls,
//   per cycle) into DriverCounters::processCpuNanos*, zero stops it. Off
//   until switched on: a diagnostic for measurements, not for normal use.
inline constexpr int32_t kFutureJackProcessTiming = 0x45434C02;

class JackDriver final : public DriverObject {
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
    ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* opt) override;
    ASIOError outputReady() override;

    // Connects the inputs at start: saved connections first, otherwise an
    // input without any connection goes to the k-th physical capture port.
    // Window thread. Public for the connection dialog's "apply".
    void ApplyConnections();

  private:
    ~JackDriver();

    // Event bits the JACK threads leave for the delivery thread.
    enum : uint32_t {
        kEventBufferSize = 1,
        kEventSampleRate = 2,
        kEventLatency = 4,
        kEventServerGone = 8,
    };

    static int Process(jack_nframes_t frames, void* arg);
    static int OnBufferSize(jack_nframes_t frames, void* arg);
    static int OnSampleRate(jack_nframes_t rate, void* arg);
    static void OnLatency(jack_latency_callback_mode_t mode, void* arg);
    static int OnXrun(void* arg);
    static void OnFreewheel(int starting, void* arg);
    static void OnShutdown(jack_status_t code, const char* reason, void* arg);

    void Raise(uint32_t events) noexcept;
    int32_t CaptureLatency() const;
    void CloseClient();
    void DeliveryLoop();
    void ForwardEvents();
    void DeliverOne();

    std::string error_;
    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[kJackInputs] = {};
    std::unique_ptr<CaptureFifo> fifo_;
    sem_t wake_;

    // Server state as last reported by JACK's threads.
    std::atomic<uint32_t> period_{0};
    std::atomic<uint32_t> rate_{0};
    std::atomic<int32_t> reportedLatency_{0};
    std::atomic<bool> freewheel_{false};
    std::atomic<bool> processTiming_{false};  // see kFutureJackProcessTiming
    std::atomic<bool> serverGone_{false};
    std::atomic<uint32_t> events_{0};

    // Buffers and capture (window thread writes, delivery thread reads while
    // it runs; the thread's start and join order the accesses).
    bool buffersCreated_ = false;
    bool started_ = false;
    int32_t bufferSize_ = 0;
    ASIOCallbacks* callbacks_ = nullptr;
    std::vector<int32_t> halves_[kJackInputs];  // 2 x bufferSize_ each; empty = not requested
    bool supportsBufferSizeChange_ = false;
    bool supportsResetRequest_ = false;
    bool supportsLatencyChange_ = false;
    // Size and rate the buffers were made for; 0 while none exist. The JACK
    // threads compare against these to decide whether a change concerns the host.
    std::atomic<uint32_t> createdPeriod_{0};
    std::atomic<uint32_t> createdRate_{0};
    std::atomic<bool> capturing_{false};
    std::atomic<bool> deliveryRun_{false};
    std::thread delivery_;

    // Delivery thread only.
    int32_t half_ = 0;
    bool havePosition_ = false;
    uint32_t lastFrame32_ = 0;
    int64_t frame64_ = 0;
    ASIOTime time_{};

    // Last delivered buffer, for getSamplePosition.
    LastBufferTime lastBuffer_;

    // Counters (relaxed: independent statistics).
    std::atomic<uint64_t> buffersDelivered_{0};
    std::atomic<uint64_t> xruns_{0};
    std::atomic<uint64_t> processCycles_{0};
    std::atomic<uint64_t> processCpuTotal_{0};
    std::atomic<uint64_t> processCpuMax_{0};
    std::atomic<uint64_t> latencyTotal_{0};
    std::atomic<uint64_t> latencyMax_{0};
    std::atomic<uint64_t> intakeTotal_{0};
    std::atomic<uint64_t> intakeMax_{0};
};

}  // namespace echolad
