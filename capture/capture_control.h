// SPDX-License-Identifier: GPL-3.0-or-later
// Driver and capture control, and the buffer intake: the engine under the
// main window's driver section (app/form/driver_section.h). It lists the
// installed drivers, opens, starts, stops and releases one ASIO driver, takes
// the four driver callbacks and runs the per-buffer intake that fills the
// capture store (capture/store.h). It knows no window: it posts to the
// window's message queue and reports what happened through its results and
// state; the driver section turns those into the controls' states.
//
// How the driver section uses it (all on the GUI thread):
//   construct once with the window's queue, then
//   ListDrivers()             at window creation: the driver list, the driver
//                             callbacks, no driver open;
//   OpenDriver(line)          when a line of the driver list is chosen;
//   StartCapture()            when sbASIO goes down; StopCapture() when it
//                             goes up;
//   QueryDriverStatus()       for the status labels;
//   ProcessDeferredBuffer(m)  for a WM_DRIVER_EVENT of a deferred buffer;
//   ReleaseDriver()           in the close sequence, after ClosingFlag is set;
//   ClearDriverList()         in the close sequence, after ReleaseDriver.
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
// Choices of this control where the driver interface leaves room:
//   - it reads sample type 17 as packed 24-bit little-endian (3 bytes a
//     sample), sign-extended and scaled to the 32-bit range of type 18;
//   - it drops a deferred buffer event (DriverEvent::DeferredBuffer or
//     DeferredTimeInfoBuffer) posted before the latest start, stop, buffer
//     disposal or driver release: each carries the capture generation in its
//     sequence word;
//   - it refuses a preferred buffer size below 1 or above kMaxBufferFrames
//     (the store's limit): StartCapture returns BufferSizeRefused and starts
//     nothing;
//   - the sample-rate notice reaches the GUI thread as a message: the
//     driver's callback posts WM_SAMPLE_RATE_NOTICE;
//   - a deferred time record is copied through a sequence lock, so that a
//     newer copy from the driver thread never tears the one being read;
//     FetchTimeAndProcess builds its record on the stack;
//   - it forgets the channels' sample types when a driver is released, so
//     that a new driver's buffers are never read with the previous driver's
//     sample width;
//   - it stamps BlockPass / checks BlockConsumed as capture/store.h says and
//     posts WM_BLOCK_READY with sequence = the pass number, so the analysis
//     can skip a block refilled before it got to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/asio.h"
#include "capture/driver_health.h"
#include "capture/driver_list.h"
#include "capture/panel_watch.h"
#include "capture/store.h"
#include "platform/message_queue.h"
#include "platform/seqlock.h"

namespace echolad {

// Posted by OnSampleRateDidChange: wParam holds the bits of the new rate
// (a float64), lParam 0.
inline constexpr uint32_t WM_SAMPLE_RATE_NOTICE = 0x0A76;

// The rate a WM_SAMPLE_RATE_NOTICE carries.
inline double NoticeSampleRate(const PostedMessage& message) noexcept {
    double rate = 0.0;
    const uint64_t bits = message.wParam;
    std::memcpy(&rate, &bits, sizeof rate);
    return rate;
}

// How long OpenDriver waits for a driver's factory and init.
inline constexpr int kDriverOpenDeadlineMs = 10000;

// The rate truncated toward zero; 0 for a value no int32 holds.
int32_t TruncatedRate(double rate) noexcept;

// What the open driver says about itself (QueryDriverStatus).
struct DriverInfo {
    bool open = false;                // a driver is open; the rest is 0 otherwise
    int32_t preferredBufferSize = 0;  // getBufferSize's preferred size
    int32_t sampleRate = 0;           // getSampleRate's rate, truncated toward zero
};

// How OpenControlPanel went.
enum class PanelOpen : uint8_t {
    NoDriver,  // no driver open: nothing happened
    Refused,   // controlPanel failed (the driver's error text says why)
    Closed,    // the panel ran to its end inside controlPanel (or has no window)
    Open,      // the panel runs beside the window; WM_PANEL_ENDED follows its end
};

// How a panel that ran beside the window ended (TakePanelOutcome).
struct PanelResult {
    bool ended = false;       // the driver reaped a panel program
    int32_t exitStatus = -1;  // its exit status; -1: killed or failed
    bool applied = false;     // the driver took new settings from it
};

// How StartCapture went.
enum class CaptureStart : uint8_t {
    NoDriver,           // no driver open: nothing happened
    BufferSizeRefused,  // the preferred size does not fit the store: nothing started
    Requested,          // buffers and start requested; BuffersCreated() and
                        // DriverStarted() say whether the driver agreed
};

class CaptureControl {
  public:
    explicit CaptureControl(MessageQueue& queue);
    ~CaptureControl();  // releases an open driver
    CaptureControl(const CaptureControl&) = delete;
    CaptureControl& operator=(const CaptureControl&) = delete;

    // ---- Driver choice and capture (GUI thread) ----------------------------
    // Forgets any buffer descriptors, lists the installed drivers into
    // DriverList() and installs the four driver callbacks; no driver is open.
    // Returns the messages of registry files that were left out (not a
    // regular file, too large); the drivers of the others are listed.
    std::vector<std::string> ListDrivers();
    // Releases the open driver, then opens line `line` of DriverList():
    // CreateDriver, then init with the queue as the window handle (a negative
    // result releases it again). A line outside the list opens nothing.
    //
    // The opening (the module's factory and init, which may wait on a server
    // that does not answer) runs on a thread of its own; this thread waits
    // for it at most kDriverOpenDeadline, and no longer than until the
    // abandon descriptor (SetOpenAbandonFd) turns readable. An opening given
    // up on is told in OpenFailure(); its thread keeps the driver and
    // releases it itself should init ever return.
    void OpenDriver(int32_t line);
    // Where the drivers opened from now on keep their settings, and the name
    // they show on a server (capture/driver_place.h); empty strings: their
    // own. Handed to each driver before its init.
    void SetDriverPlace(std::string settingsFolder, std::string clientName);
    // Asks the open driver to save what it restores on its next start
    // (kFutureSaveDriverSettings). False without a driver, or when it has
    // nothing of the kind or could not write it.
    bool SaveDriverSettings();
    // A descriptor whose readability means "stop waiting for a driver": the
    // shell's termination-signal pipe, so that a signal ends the program
    // while a driver's init hangs. -1: none. The descriptor is only polled.
    void SetOpenAbandonFd(int fd) { openAbandonFd_ = fd; }
    // An opening was given up on in this process (its thread may still run
    // inside the driver's module): the host library must stay loaded.
    static bool OpeningAbandoned() noexcept;
    // CreateOpenAsio through the loaded host library (capture/openasio_host.h):
    // false when the library or its export is absent or the status is negative.
    bool CreateDriver(const Guid& clsid, IOpenASIO*& driver);
    // Asks the open driver for its preferred buffer size and its rate, and,
    // while buffers exist, refreshes ChannelInfos() (the sample types the
    // intake converts by). Asks nothing when no driver is open.
    DriverInfo QueryDriverStatus();
    // Ends capture and gives the buffers back (stop, then disposeBuffers).
    // False, doing nothing, without an open driver with buffers.
    bool DisposeDriverBuffers();
    // Stops and closes the open driver completely; nothing without one.
    void ReleaseDriver();
    // Disposes buffers left from an earlier start, takes the driver's buffer
    // sizes, sets SampleRate to its rate, creates the eight input buffers and
    // starts the driver.
    CaptureStart StartCapture();
    // DisposeDriverBuffers; false when there was nothing to stop.
    bool StopCapture() { return DisposeDriverBuffers(); }
    // Opens the driver's own control panel; nothing without a driver. A
    // driver that runs its panel beside the window hands out a descriptor
    // (capture/panel_process.h); the window then hears of the end through
    // WM_PANEL_ENDED, and the driver stays usable meanwhile.
    PanelOpen OpenControlPanel();
    // For WM_PANEL_ENDED: lets the driver take the panel's answer.
    PanelResult TakePanelOutcome();
    // A panel started by OpenControlPanel runs (its end not taken yet).
    bool ControlPanelOpen() const { return panelWatch_.Active(); }
    // The driver's error text and loss counters; empty without a driver.
    DriverHealth Health() const { return ReadDriverHealth(asioDriver_); }
    // What the last OpenDriver could not open, with the driver's own reason;
    // "" after a successful open or without a try.
    const std::string& OpenFailure() const { return openFailure_; }
    void ClearDriverList();

    // A WM_DRIVER_EVENT of a deferred buffer (DriverEvent::DeferredBuffer or
    // DeferredTimeInfoBuffer): the intake pass on this thread, or nothing when
    // the event is older than the capture (counted in DroppedStaleEvents).
    // Other kinds: nothing.
    void ProcessDeferredBuffer(const PostedMessage& message);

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

    // ---- State (GUI thread) -------------------------------------------------
    const TAsioDriverList& DriverList() const { return driverList_; }
    IOpenASIO* AsioDriver() const { return asioDriver_; }
    bool BuffersCreated() const { return buffersCreated_; }
    bool DriverStarted() const { return driverStarted_; }
    int32_t BufferSizeMin() const { return bufferSizeMin_; }
    int32_t BufferSizeMax() const { return bufferSizeMax_; }
    int32_t BufferSize() const { return bufferSize_; }
    int32_t BufferGranularity() const { return bufferGranularity_; }
    const ASIOBufferInfo* BufferInfos() const { return bufferInfos_.get(); }
    const std::array<ASIOChannelInfo, kChannelCount>& ChannelInfos() const { return channelInfos_; }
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
    // thread, through a sequence lock (no torn or racing copy).
    using SharedTimeRecord = SeqLock<ASIOTime>;

    // The pass with its block's own sample position (a time record from the
    // driver, direct or copied) checks it against the previous pass's and
    // counts a gap in SkippedFrames; a position fetched later does not.
    void ProcessPass(int32_t half, const ASIOTime& record, bool positionOfBlock) noexcept;
    void NoteSamplePosition(const ASIOTime& record, int32_t size) noexcept;
    void FreeBufferInfos();
    void PostDriverEvent(DriverEvent kind, intptr_t lParam, uint32_t sequence) noexcept;

    MessageQueue& queue_;
    PanelWatch panelWatch_{queue_};
    std::string openFailure_;
    std::string placeFolder_;  // SetDriverPlace
    std::string placeClient_;
    int openAbandonFd_ = -1;

    TAsioDriverList driverList_;
    IOpenASIO* asioDriver_ = nullptr;
    bool buffersCreated_ = false;
    bool driverStarted_ = false;
    int32_t bufferSizeMin_ = 0;
    int32_t bufferSizeMax_ = 0;
    int32_t bufferSize_ = 0;
    int32_t bufferGranularity_ = 0;
    std::unique_ptr<ASIOBufferInfo[]> bufferInfos_;
    std::array<ASIOChannelInfo, kChannelCount> channelInfos_{};
    ASIOCallbacks driverCallbacks_{};
    SharedTimeRecord timeRecord_;
    uint32_t droppedStaleEvents_ = 0;

    // What the intake reads on the driver thread. Written on the GUI thread
    // while no callback can run (before start, after stop), except the sample
    // types, which QueryDriverStatus publishes while the driver runs.
    std::atomic<ASIOBufferInfo*> intakeBuffers_{nullptr};
    std::atomic<int32_t> intakeSize_{0};
    std::atomic<IOpenASIO*> intakeDriver_{nullptr};
    std::array<std::atomic<int32_t>, kChannelCount> intakeTypes_{};
    // The position the next buffer should carry; intake only, except the
    // reset before start (Relaxed: start hands over to the driver's thread).
    std::atomic<bool> positionKnown_{false};
    std::atomic<int64_t> nextPosition_{0};
    // The system time (ns) at which the next buffer should begin, from the
    // last buffer's time and the rate; 0 when unknown. Intake only.
    std::atomic<int64_t> nextNanos_{0};
    // The forward jump the last buffer counted in SkippedFrames, as far as a
    // time that then did not move on has not taken it back. Intake only.
    std::atomic<int64_t> lastJump_{0};
    // Capture generation: +1 at every start, buffer disposal and release.
    std::atomic<uint32_t> generation_{1};

    // The one instance the driver callbacks reach. Acquire/release: a
    // callback that finds the pointer also sees the object constructed.
    static std::atomic<CaptureControl*> instance_;
};

}  // namespace echolad
