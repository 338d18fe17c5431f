// SPDX-License-Identifier: GPL-3.0-or-later
#include "drivers/wavfile/wav_file_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "capture/driver_counters.h"
#include "drivers/common/driver_settings.h"
#include "drivers/common/panel_program.h"
#include "drivers/common/semaphore_wait.h"
#include "platform/key_value_file.h"
#include "platform/monotonic_clock.h"

namespace echolad {
namespace {

constexpr const char* kPanelProgram = "echolad-wavfile-panel";
constexpr uint32_t kReadChunk = 2048;  // frames the reader takes from the file at a time
// How long a thread of the driver waits for a wake-up before it looks at its
// run flag again.
constexpr int64_t kFlagLookNanos = 100000000;  // 100 ms

void Anchor() {}

constexpr DriverFace kWavFileFace{"Internal", "Канал ", {kWavFileMinBuffer, kWavFileMaxBuffer, 1}};

}  // namespace

WavFileDriver::WavFileDriver() : DriverBase(kWavFileDriverClsid, kWavFileFace) {
    sem_init(&dataReady_, 0, 0);
    sem_init(&roomReady_, 0, 0);
}

WavFileDriver::~WavFileDriver() {
    panel_.Stop();
    disposeBuffers();
    sem_destroy(&dataReady_);
    sem_destroy(&roomReady_);
}

bool WavFileDriver::OpenFromSettings() {
    const KeyValueLines settings = ReadKeyValueFile(place_.Path(kWavFileSettingsFile, false));
    // A file named on the program's command line (ECHOLAD_WAV_FILE) comes
    // before the one the panel saved.
    const char* commandLineFile = std::getenv("ECHOLAD_WAV_FILE");
    path_ = commandLineFile != nullptr && commandLineFile[0] != '\0' ? std::string(commandLineFile)
                                                                     : KeyValue(settings, "file");
    testMode_ = KeyValue(settings, "test_mode") == "1";
    testBuffers_ = std::strtoull(KeyValue(settings, "test_buffers", "0").c_str(), nullptr, 10);
    preferredSize_ = kDefaultBufferFrames;
    const std::string buffer = KeyValue(settings, "buffer");
    if (!buffer.empty()) {
        char* end = nullptr;
        const long size = std::strtol(buffer.c_str(), &end, 10);
        if (end != buffer.c_str() && *end == '\0' && size >= kWavFileMinBuffer &&
            size <= kWavFileMaxBuffer)
            preferredSize_ = static_cast<int32_t>(size);
    }
    std::string reason;
    if (!source_.Open(path_, reason)) {
        error_ = reason;
        return false;
    }
    error_.clear();
    return true;
}

ASIOBool WavFileDriver::init(void*) {
    if (initialised_) return ASIOTrue;
    // With no file chosen, or one that is missing, unreadable or unsupported,
    // the driver opens all the same, so that its control panel can always be
    // reached to choose another; createBuffers refuses until then and
    // getErrorMessage says why.
    OpenFromSettings();
    initialised_ = true;
    return ASIOTrue;
}

int WavFileDriver::Rate() const {
    return source_.IsOpen() ? source_.SampleRate() : kWavFileRateWithoutFile;
}

void WavFileDriver::getDriverName(char* name) {
    CopyInterfaceString("Файл WAV", name, kDriverNameSize);
}

int32_t WavFileDriver::getDriverVersion() {
    return 1;
}

void WavFileDriver::getErrorMessage(char* string) {
    CopyInterfaceString(error_, string, kErrorMessageSize);
}

ASIOError WavFileDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    if (!initialised_) return ASE_NotPresent;
    if (inputLatency) *inputLatency = buffers_.Created() ? buffers_.Size() : preferredSize_;
    if (outputLatency) *outputLatency = 0;
    return ASE_OK;
}

ASIOError WavFileDriver::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                       int32_t* granularity) {
    if (!initialised_) return ASE_NotPresent;
    if (minSize) *minSize = Sizes().min;
    if (maxSize) *maxSize = Sizes().max;
    if (preferredSize) *preferredSize = preferredSize_;
    if (granularity) *granularity = Sizes().granularity;
    return ASE_OK;
}

ASIOError WavFileDriver::canSampleRate(ASIOSampleRate sampleRate) {
    if (!initialised_) return ASE_NotPresent;
    return sampleRate == static_cast<double>(Rate()) ? ASE_OK : ASE_NoClock;
}

ASIOError WavFileDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    if (!initialised_) return ASE_NotPresent;
    if (sampleRate) *sampleRate = static_cast<double>(Rate());
    return ASE_OK;
}

ASIOError WavFileDriver::setSampleRate(ASIOSampleRate sampleRate) {
    // The file decides the rate.
    return canSampleRate(sampleRate);
}

ASIOError WavFileDriver::Present() const {
    return initialised_ ? ASE_OK : ASE_NotPresent;
}

ASIOError WavFileDriver::CanCreateBuffers() {
    if (source_.IsOpen()) return ASE_OK;
    if (path_.empty()) error_ = "Файл WAV не выбран";
    return ASE_NotPresent;
}

void WavFileDriver::BuffersCreated() {
    supportsResetRequest_ = HostSupports(kAsioResetRequest);
    // About one second ahead, and at least four buffers and two read chunks.
    const auto ahead = static_cast<uint32_t>(std::max(
        {source_.SampleRate(), 4 * buffers_.Size(), static_cast<int32_t>(2 * kReadChunk)}));
    fifo_ = std::make_unique<BasicCaptureFifo<int32_t>>(kWavFileInputs, ahead);
    source_.Reserve(kReadChunk);
}

void WavFileDriver::BuffersDisposed() {
    fifo_.reset();
}

ASIOError WavFileDriver::start() {
    if (!initialised_) return ASE_NotPresent;
    if (!buffers_.Created()) return ASE_InvalidMode;
    if (started_) return ASE_OK;
    // Every capture plays the file from its first frame.
    if (!source_.Rewind()) {
        error_ = "Файл не читается: " + path_;
        return ASE_HWMalfunction;
    }
    fifo_->Discard();  // no thread runs: this one is the consumer
    half_ = 0;
    position_ = 0;
    lastBuffer_.Clear();  // no delivery thread runs yet
    readFailed_.store(false, std::memory_order_relaxed);
    // Relaxed: the threads' start orders it for them.
    run_.store(true, std::memory_order_relaxed);
    reader_ = std::thread([this] { ReaderLoop(); });
    delivery_ = std::thread([this] { DeliveryLoop(); });
    started_ = true;
    return ASE_OK;
}

ASIOError WavFileDriver::stop() {
    if (!started_) return ASE_OK;
    // Relaxed: the semaphore posts and the joins order the rest.
    run_.store(false, std::memory_order_relaxed);
    sem_post(&dataReady_);
    sem_post(&roomReady_);
    delivery_.join();
    reader_.join();
    started_ = false;
    return ASE_OK;
}

ASIOError WavFileDriver::controlPanel() {
    if (panel_.Running()) return ASE_OK;
    const std::string program =
        ModuleFolder(reinterpret_cast<const void*>(&Anchor)) + kPanelProgram;
    const std::string settings = place_.Path(kWavFileSettingsFile, true);
    if (!panel_.Open(program, {settings}, [this](int status) { TakePanelAnswer(status); })) {
        error_ = "Окно настроек файла WAV не запустить";
        return ASE_NotPresent;
    }
    return ASE_OK;
}

bool WavFileDriver::TakePanelAnswer(int status) {
    if (status != 0) return false;  // cancelled
    if (buffers_.Created()) {
        // The new file needs new buffers (its rate may differ): ask the host
        // to reopen the driver, as a hardware driver does after its panel.
        if (supportsResetRequest_) callbacks_->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    } else if (initialised_) {
        OpenFromSettings();  // a failure leaves no file open: createBuffers refuses, with the
                             // reason
    }
    return true;
}

ASIOError WavFileDriver::future(int32_t selector, void* opt) {
    if (place_.Take(selector, opt)) return ASE_SUCCESS;
    if (selector == kFuturePanelWatch) {
        if (opt == nullptr) return ASE_InvalidParameter;
        *static_cast<int*>(opt) = panel_.WatchFd();
        return ASE_SUCCESS;
    }
    if (selector == kFuturePanelEnded) {
        int status = -1;
        if (!panel_.Reap(status)) return ASE_NotPresent;
        const bool applied = TakePanelAnswer(status);
        if (opt != nullptr) *static_cast<PanelOutcome*>(opt) = {status, applied ? 1 : 0};
        return ASE_SUCCESS;
    }
    if (selector != kFutureGetDriverCounters || opt == nullptr) return ASE_NotPresent;
    auto* out = static_cast<DriverCounters*>(opt);
    *out = DriverCounters{};
    // Relaxed: independent statistics.
    out->buffersDelivered = buffersDelivered_.load(std::memory_order_relaxed);
    out->underruns = underruns_.load(std::memory_order_relaxed);
    out->fifoOverruns = 0;  // the reader waits for room, it never overruns
    out->intakeNanosTotal = intakeTotal_.load(std::memory_order_relaxed);
    out->intakeNanosMax = intakeMax_.load(std::memory_order_relaxed);
    return ASE_SUCCESS;
}

// --- reader thread -----------------------------------------------------------

void WavFileDriver::ReaderLoop() {
    std::vector<int32_t> chunk[kWavFileInputs];
    int32_t* rows[kWavFileInputs];
    for (int c = 0; c < kWavFileInputs; ++c) {
        chunk[c].resize(kReadChunk);
        rows[c] = chunk[c].data();
    }
    const int32_t* const* in = rows;
    bool pending = false;  // a chunk read but not yet written
    // Relaxed: stop() posts roomReady_ after clearing it.
    while (run_.load(std::memory_order_relaxed)) {
        if (!pending) {
            if (!source_.Read(rows, kReadChunk)) {
                readFailed_.store(true, std::memory_order_relaxed);  // Relaxed: a flag
                sem_post(&dataReady_);
                return;
            }
            pending = true;
        }
        if (fifo_->HasRoom(kReadChunk)) {
            fifo_->Write(in, kReadChunk, CycleStamp{});
            pending = false;
            sem_post(&dataReady_);
        } else {
            WaitFor(roomReady_, kFlagLookNanos);
        }
    }
}

// --- delivery thread ---------------------------------------------------------

void WavFileDriver::DeliveryLoop() {
    const auto size = static_cast<uint64_t>(buffers_.Size());
    const auto rate = static_cast<uint64_t>(std::max(source_.SampleRate(), 1));
    const uint64_t periodNanos = size * kNanosPerSecond / rate;
    // The clock starts once the first buffer is read, so the reader's start
    // never shows as an underrun.
    // relaxed (both flags): stop() and the reader post dataReady_ after setting them.
    while (run_.load(std::memory_order_relaxed) && !readFailed_.load(std::memory_order_relaxed) &&
           fifo_->ReadableFrames() < size)
        WaitFor(dataReady_, kFlagLookNanos);
    const uint64_t startNanos = MonotonicNanos();
    uint64_t periods = 0;  // buffers since start; deadlines are startNanos + periods x period
    uint64_t delivered = 0;
    // Relaxed: stop() posts the semaphores after clearing it.
    while (run_.load(std::memory_order_relaxed)) {
        if (testMode_) {
            if (testBuffers_ != 0 && delivered >= testBuffers_) {
                WaitFor(dataReady_, kFlagLookNanos);  // the test's share is out: idle until stop
            } else if (fifo_->ReadableFrames() >= size) {
                ++delivered;
                DeliverOne(MonotonicNanos());
            } else {
                WaitFor(dataReady_, kFlagLookNanos);
            }
            continue;
        }
        // The deadline of buffer n is computed from the start, never from the
        // previous wake-up, so the pace does not drift.
        const uint64_t deadline = startNanos + (periods + 1) * size * kNanosPerSecond / rate;
        SleepUntilNanos(static_cast<int64_t>(deadline));
        if (!run_.load(std::memory_order_relaxed)) break;
        if (fifo_->ReadableFrames() < size) WaitFor(dataReady_, periodNanos);
        if (fifo_->ReadableFrames() >= size) {
            DeliverOne(deadline);
        } else {
            underruns_.fetch_add(1, std::memory_order_relaxed);  // Relaxed: a statistic
        }
        ++periods;
        // Far behind (the machine stalled): start a new schedule from now
        // rather than deliver a burst.
        const uint64_t now = MonotonicNanos();
        if (now > startNanos + (periods + 1) * size * kNanosPerSecond / rate + kNanosPerSecond)
            periods = (now - startNanos) * rate / (size * kNanosPerSecond);
    }
}

void WavFileDriver::DeliverOne(uint64_t systemNanos) {
    const auto size = static_cast<uint32_t>(buffers_.Size());
    const int32_t h = half_;
    fifo_->Read(size,
                [this, h, size](int channel, uint32_t offset, const int32_t* data, uint32_t count) {
                    if (int32_t* halves = buffers_.Halves(channel); halves != nullptr)
                        std::memcpy(halves + h * size + offset, data, count * sizeof(int32_t));
                });
    sem_post(&roomReady_);
    const HandOverTimes times = HandOver(h, position_, static_cast<int64_t>(systemNanos),
                                         static_cast<double>(source_.SampleRate()), 0);
    const auto intake = static_cast<uint64_t>(times.took);
    position_ += size;
    half_ = h ^ 1;
    // Relaxed: statistics.
    buffersDelivered_.fetch_add(1, std::memory_order_relaxed);
    intakeTotal_.fetch_add(intake, std::memory_order_relaxed);
    StoreMax(intakeMax_, intake);
}

}  // namespace echolad
