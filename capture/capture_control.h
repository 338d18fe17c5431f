// Driver and capture control, and the buffer intake: the main window's
// handlers for choosing, opening, starting, stopping and releasing one ASIO
// driver, the four driver callbacks and the per-buffer intake that fills the
// capture store (capture/store.h). Written without a window: it works on the
// control model (FormModel), the window services (FormHost), the window's
// message queue, and callbacks for what other subsystems own.
//
// How the main window uses it (all on the GUI thread):
//   construct once with the form's model, host and queue, then
//   FormCreate()              in the window's creation handler: lists the
//                             drivers into DriverCombo, installs the driver
//                             callbacks, no driver open, RefreshDriverStatus;
//   DriverComboChange()       after the user picked a line (itemIndex set);
//   sbASIOClick()             after a click has toggled sbASIO.down;
//   sbDriverClick()           on a click of sbDriver;
//   ASIOTimerTimer()          when ASIOTimer fires (it disables the timer);
//   HandleMessage(m)          for every drained message: handles
//                             WM_DRIVER_EVENT (-> OnDriverEvent) and
//                             WM_SAMPLE_RATE_NOTICE, returns false for others;
//   ReleaseDriver()           in the close sequence, after ClosingFlag is set;
//   ClearDriverList()         in the close sequence, after ReleaseDriver.
// RefreshDriverStatus() and DisposeDriverBuffers() may also be called.
//
// Threads:
//   every member function          - GUI thread, except as marked below;
//   OnBufferSwitch, OnSampleRateDidChange, OnAsioMessage,
//   OnBufferSwitchTimeInfo          - the driver's threads (plain C callbacks
//                                    reaching the one instance). They never
//                                    allocate, lock or block; their only
//                                    system call is the queue's wake-up;
//   ProcessBuffer, FetchTimeAndProcess
//                                  - the driver's thread under direct
//                                    processing, the GUI thread when deferred.
//                                    No allocation, no lock, no system call
//                                    except the queue's wake-up (and what the
//                                    driver's getSamplePosition/outputReady do);
//                                    the recording's append is WavStream.Write,
//                                    or WavStream.WriteWhenRoom (which may
//                                    sleep) only for a buffer the driver marks
//                                    kFreewheelDelivery (not real time).
// One instance at a time (the callbacks find it through a static pointer).
//
// Beyond the handlers as specified for the window, this control:
//   - reads sample type 17 as packed 24-bit little-endian (3 bytes a
//     sample), sign-extended and scaled to the 32-bit range of type 18;
//   - drops a deferred buffer event (WM_DRIVER_EVENT 1 or 2) posted before
//     the latest start, stop, buffer disposal or driver release: each carries
//     the capture generation in its sequence word;
//   - refuses a preferred buffer size below 1 or above 8192 frames (the
//     store's limit): capture does not start, sbASIO goes up again and
//     lblBufferSize says why, in red;
//   - shows the sample-rate notice on the GUI thread: the driver's callback
//     posts WM_SAMPLE_RATE_NOTICE and HandleMessage shows the box;
//   - copies a deferred time record through a sequence lock, so that a
//     newer copy from the driver thread never tears the one being read;
//     FetchTimeAndProcess builds its record on the stack;
//   - forgets the channels' sample types when a driver is released, so that
//     a new driver's buffers are never read with the previous driver's
//     sample width;
//   - stamps BlockPass / checks BlockConsumed as capture/store.h says and
//     posts WM_BLOCK_READY with sequence = the pass number, so the analysis
//     can skip a block refilled before it got to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/form/form_model.h"
#include "capture/asio.h"
#include "capture/driver_list.h"
#include "platform/message_queue.h"

namespace echolad {

// Posted by OnSampleRateDidChange: wParam holds the bits of the new rate
// (a float64), lParam 0. Handled by CaptureControl::HandleMessage.
inline constexpr uint32_t WM_SAMPLE_RATE_NOTICE = 0x0A76;

// What other subsystems do for the capture control (GUI thread).
struct CaptureCallbacks {
    std::function<void(int32_t rate)> ShowScales;  // the main window's scales for a rate
    std::function<void()> ResetSyncCounters;       // the sync clock's counter reset
    std::function<void()> WavClose;  // finish the recording; empty: echolad::WavClose()
};

// The text of the sample-rate notice: "The sample rate has been changed to "
// followed by the rate in general number format ("." as separator, no
// fraction when whole).
std::string SampleRateNoticeText(double rate);

class CaptureControl {
  public:
    CaptureControl(FormModel& form, FormHost& host, MessageQueue& queue,
                   CaptureCallbacks callbacks);
    ~CaptureControl();  // releases an open driver
    CaptureControl(const CaptureControl&) = delete;
    CaptureControl& operator=(const CaptureControl&) = delete;

    // ---- Handlers (GUI thread) ---------------------------------------------
    void FormCreate();
    void DriverComboChange();
    void RefreshDriverStatus();
    void DisposeDriverBuffers();
    void ReleaseDriver();
    void sbASIOClick();
    void ASIOTimerTimer();
    void sbDriverClick();
    // WM_DRIVER_EVENT: wParam the event kind, lParam the half, sequence the
    // generation it was posted in.
    void OnDriverEvent(const PostedMessage& message);
    bool HandleMessage(const PostedMessage& message);
    void ClearDriverList();
    // CreateOpenAsio through the loaded host library (capture/openasio_host.h):
    // false when the library or its export is absent or the status is negative.
    bool CreateDriver(const Guid& clsid, IOpenASIO*& driver);

    // ---- Intake (driver thread or GUI thread, see above) -------------------
    void FetchTimeAndProcess(int32_t half) noexcept;
    void ProcessBuffer(int32_t half, const ASIOTime& record) noexcept;

    // ---- The driver callbacks, in ASIOCallbacks order (driver threads) -----
    static void OnBufferSwitch(int32_t half, ASIOBool directProcess) noexcept;
    static void OnSampleRateDidChange(ASIOSampleRate rate) noexcept;
    static int32_t OnAsioMessage(int32_t selector, int32_t value, void* message,
                                 double* option) noexcept;
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* record, int32_t half,
                                            ASIOBool directProcess) noexcept;

    // ---- State, for the window and tests (GUI thread) ----------------------
    const TAsioDriverList& DriverList() const { return driverList_; }
    IOpenASIO* AsioDriver() const { return asioDriver_; }
    bool BuffersCreated() const { return buffersCreated_; }
    bool DriverStarted() const { return driverStarted_; }
    int32_t BufferSizeMin() const { return bufferSizeMin_; }
    int32_t BufferSizeMax() const { return bufferSizeMax_; }
    int32_t BufferSize() const { return bufferSize_; }
    int32_t BufferGranularity() const { return bufferGranularity_; }
    const ASIOBufferInfo* BufferInfos() const { return bufferInfos_.get(); }
    const std::array<ASIOChannelInfo, 8>& ChannelInfos() const { return channelInfos_; }
    const ASIOCallbacks& DriverCallbacks() const { return driverCallbacks_; }
    // Passes done since the process started (the last stamped pass number).
    // Any thread (relaxed).
    static uint32_t PassCount() noexcept;
    // Deferred buffer events dropped because they were older than the capture.
    uint32_t DroppedStaleEvents() const { return droppedStaleEvents_; }
    // Passes not handed to the analysis because the window thread was more
    // than seven blocks behind (their block was still held). Any thread.
    static uint32_t HeldPasses() noexcept;

  private:
    // The deferred time record: written by the driver thread, read by the GUI
    // thread, through a sequence lock of atomic words (no torn or racing copy).
    class SharedTimeRecord {
      public:
        void Store(const ASIOTime& record) noexcept;
        void Load(ASIOTime& record) const noexcept;

      private:
        static constexpr int kWords = sizeof(ASIOTime) / 4;
        std::atomic<uint32_t> sequence_{0};
        std::array<std::atomic<uint32_t>, kWords> words_{};
    };

    void StartCapture();
    void StopCapture();
    void FreeBufferInfos();
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t sequence) noexcept;

    FormModel& form_;
    FormHost& host_;
    MessageQueue& queue_;
    CaptureCallbacks callbacks_;

    TAsioDriverList driverList_;
    IOpenASIO* asioDriver_ = nullptr;
    bool buffersCreated_ = false;
    bool driverStarted_ = false;
    int32_t bufferSizeMin_ = 0;
    int32_t bufferSizeMax_ = 0;
    int32_t bufferSize_ = 0;
    int32_t bufferGranularity_ = 0;
    std::unique_ptr<ASIOBufferInfo[]> bufferInfos_;
    std::array<ASIOChannelInfo, 8> channelInfos_{};
    ASIOCallbacks driverCallbacks_{};
    SharedTimeRecord timeRecord_;
    uint32_t droppedStaleEvents_ = 0;

    // What the intake reads on the driver thread. Written on the GUI thread
    // while no callback can run (before start, after stop), except the sample
    // types, which RefreshDriverStatus publishes while the driver runs.
    std::atomic<ASIOBufferInfo*> intakeBuffers_{nullptr};
    std::atomic<int32_t> intakeSize_{0};
    std::atomic<IOpenASIO*> intakeDriver_{nullptr};
    std::array<std::atomic<int32_t>, 8> intakeTypes_{};
    // Capture generation: +1 at every start, buffer disposal and release.
    std::atomic<uint32_t> generation_{1};

    // The one instance the driver callbacks reach. Acquire/release: a
    // callback that finds the pointer also sees the object constructed.
    static std::atomic<CaptureControl*> instance_;
};

}  // namespace echolad
