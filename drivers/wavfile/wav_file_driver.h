// SPDX-License-Identifier: GPL-3.0-or-later
// The "Файл WAV" driver: plays a WAV file as live eight-channel input of
// sample type 18 (signed 32-bit), in a loop, paced by an absolute-deadline
// clock at the file's sample rate. Its settings file (wavfile-driver.ini, see
// drivers/common/driver_settings.h for where) holds "file=PATH", optionally
// "buffer=FRAMES" (the preferred size, 64..8192, default 512) and
// "test_mode=1", which delivers the buffers as fast as the host takes them.
// A file named on the program's command line (ECHOLAD_WAV_FILE, read at init)
// is played instead of the saved one.
//
// Threads:
//   IOpenASIO methods - the host's window thread, one at a time;
//                       getSamplePosition and outputReady also on the delivery
//                       thread, real-time safe.
//   reader thread     - from start to stop: reads the file (libsndfile) ahead
//                       into a CaptureFifo of int32 frames. The only thread
//                       that touches the file while capturing.
//   delivery thread   - from start to stop: sleeps to each buffer's deadline
//                       (clock_nanosleep, TIMER_ABSTIME), copies one buffer
//                       from the FIFO into the host's half and calls
//                       bufferSwitchTimeInfo with direct processing. No file
//                       I/O, no allocation, no lock.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/asio.h"
#include "capture/driver_interface.h"
#include "capture/panel_process.h"
#include "drivers/common/capture_fifo.h"
#include "drivers/common/driver_base.h"
#include "drivers/common/driver_settings.h"
#include "drivers/wavfile/wav_source.h"

namespace echolad {

// {2B9D4E71-5C3A-4F86-A1E2-7D0B9C6F3A58}
inline constexpr Guid kWavFileDriverClsid{
    0x2B9D4E71, 0x5C3A, 0x4F86, {0xA1, 0xE2, 0x7D, 0x0B, 0x9C, 0x6F, 0x3A, 0x58}};

inline constexpr const char* kWavFileSettingsFile = "wavfile-driver.ini";
inline constexpr int kWavFileInputs = kDriverInputs;
inline constexpr int32_t kWavFileMinBuffer = kDriverMinBufferFrames;
inline constexpr int32_t kWavFileMaxBuffer = kDriverMaxBufferFrames;
inline constexpr int kWavFileRateWithoutFile = 48000;  // reported while no file is chosen

class WavFileDriver final : public DriverBase {
  public:
    WavFileDriver();
    WavFileDriver(const WavFileDriver&) = delete;
    WavFileDriver& operator=(const WavFileDriver&) = delete;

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
    ~WavFileDriver() override;

    ASIOError Present() const override;
    ASIOError CanCreateBuffers() override;
    void BuffersCreated() override;
    void BuffersDisposed() override;

    bool OpenFromSettings();
    // The panel program's end (exit status 0: the user chose a file): true
    // when its choice was taken.
    bool TakePanelAnswer(int status);
    int Rate() const;  // the file's rate, or kWavFileRateWithoutFile
    void ReaderLoop();
    void DeliveryLoop();
    void DeliverOne(uint64_t systemNanos);

    bool initialised_ = false;
    PanelProcess panel_;         // the control panel program while it runs
    DriverSettingsPlace place_;  // where the settings file lives (window thread)
    std::string error_;
    std::string path_;
    WavSource source_;
    int32_t preferredSize_ = kDefaultBufferFrames;
    bool testMode_ = false;
    uint64_t testBuffers_ = 0;  // test mode: buffers per capture, 0 = no limit

    bool started_ = false;
    bool supportsResetRequest_ = false;

    std::unique_ptr<BasicCaptureFifo<int32_t>> fifo_;
    sem_t dataReady_;  // reader -> delivery
    sem_t roomReady_;  // delivery -> reader
    std::atomic<bool> run_{false};
    std::atomic<bool> readFailed_{false};
    std::thread reader_;
    std::thread delivery_;

    // Delivery thread only.
    int32_t half_ = 0;
    int64_t position_ = 0;

    std::atomic<uint64_t> buffersDelivered_{0};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> intakeTotal_{0};
    std::atomic<uint64_t> intakeMax_{0};
};

}  // namespace echolad
