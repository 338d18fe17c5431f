// SPDX-License-Identifier: GPL-3.0-or-later
// The driver section of the main window: the handlers of DriverCombo, sbASIO,
// sbDriver and ASIOTimer, the window's side of WM_DRIVER_EVENT and of the
// sample-rate notice. They drive the capture engine (capture/capture_control.h)
// and write what it reports into the control model: the status labels, the
// enabled and down states of the capture controls.
//
// How the main window uses it (all on the GUI thread):
//   FormCreate()          in the window's creation handler: the driver list
//                         into DriverCombo (no line selected; a registry file
//                         left out is told in the status), no driver
//                         open, RefreshDriverStatus;
//   DriverComboChange()   after the user picked a line (itemIndex set);
//   sbASIOClick()         after a click has toggled sbASIO.down;
//   sbDriverClick()       on a click of sbDriver;
//   ASIOTimerTimer()      when ASIOTimer fires (it disables the timer);
//   HandleMessage(m)      for every drained message: handles WM_DRIVER_EVENT
//                         (OnDriverEvent), WM_SAMPLE_RATE_NOTICE and
//                         WM_PANEL_ENDED, returns false for others;
//   SetConnectMark(mark)  before the show handler arms ASIOTimer: the mark of
//                         an automatic connect under way (app/form/connect_mark.h);
//   StatusTimerTimer()    when StatusTimer fires: the driver's state and losses
//                         into the status (Status());
//   ReleaseDriver()       in the close sequence, after ClosingFlag is set.
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/form/connect_mark.h"
#include "app/form/form_model.h"
#include "app/form/status_board.h"
#include "capture/capture_control.h"
#include "platform/message_queue.h"

namespace echolad {

// What other parts of the window do for the driver section (GUI thread).
struct CaptureCallbacks {
    std::function<void(int32_t rate)> ShowScales;  // the main window's scales for a rate
    std::function<void()> ResetSyncCounters;       // the sync clock's counter reset
    std::function<void()> WavClose;  // finish the recording; empty: echolad::WavClose()
    // Capture stopped under a running recording that goes on (sbRecord down):
    // finish its file here. Capture started again: the recording resumes.
    std::function<void()> RecordingCut;
    std::function<void()> CaptureResumed;
};

// The text of the sample-rate notice: "The sample rate has been changed to "
// followed by the rate in general number format ("." as separator, no
// fraction when whole).
std::string SampleRateNoticeText(double rate);

class DriverSection {
  public:
    DriverSection(FormModel& form, FormHost& host, CaptureControl& capture,
                  CaptureCallbacks callbacks);
    DriverSection(const DriverSection&) = delete;
    DriverSection& operator=(const DriverSection&) = delete;

    void FormCreate();
    void DriverComboChange();
    // sbDriver and sbASIO enabled exactly while a driver is open; the buffer
    // size and rate labels from the driver (empty without one).
    void RefreshDriverStatus();
    void ReleaseDriver();
    void sbASIOClick();
    void ASIOTimerTimer();
    void sbDriverClick();
    // WM_DRIVER_EVENT: wParam a DriverEvent, lParam the half, sequence the
    // generation it was posted in.
    void OnDriverEvent(const PostedMessage& message);
    bool HandleMessage(const PostedMessage& message);

    void SetConnectMark(ConnectMark mark) { connectMark_ = std::move(mark); }
    void StatusTimerTimer();
    // What the window tells the user (events, driver state, losses).
    StatusBoard& Status() { return status_; }

  private:
    void StartCapture();
    void StopCapture();
    // The capture controls as with no capture: sbASIO up, DriverCombo usable.
    void CaptureControlsIdle();
    // The driver's error text where the driver's labels are (LabelSPR, red).
    void ShowDriverError();
    // lblBufferSize: "Буфер     : 512", or "Буфер: 512 (JACK 1024)" with the
    // server's period; LabelSPR: "Дискрет : 48000", then the losses since
    // capture start ("xrun 3, −1536"), red while they are not zero, unless
    // the driver's error text stands there.
    void ShowDriverLabels();
    // WM_PANEL_ENDED: the driver takes the panel's answer.
    void OnPanelEnded();
    // ASIOTimer's connect, unless the last one never returned.
    bool AutoConnectAllowed(int32_t count);

    FormModel& form_;
    FormHost& host_;
    CaptureControl& capture_;
    CaptureCallbacks callbacks_;
    StatusBoard status_;
    ConnectMark connectMark_;
    uint32_t labelColour_;  // LabelSPR's colour when it shows the rate
    bool driverOpen_ = false;
    bool errorShown_ = false;  // LabelSPR shows the driver's (or the open's) error text
    int32_t sampleRate_ = 0;
    int32_t preferredSize_ = 0;  // the open driver's preferred buffer size
    uint32_t serverPeriod_ = 0;  // its server's period (JACK); 0: none
};

}  // namespace echolad
