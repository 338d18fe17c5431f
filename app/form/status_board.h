// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tells the user about the driver, capture and recording
// without a box and without touching the layout: the driver's state and error
// text, the losses since capture started (xruns, FIFO overruns, a recording
// ring that overflowed) and the last few events (a write error, a panel that
// failed, a driver that did not open). Each event is one line through
// FormHost::LogEvent (stderr); the state and the last events together are
// FormModel::captureStatus, which the shell shows as a tooltip line on the
// driver area.
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "app/form/form_model.h"
#include "capture/driver_health.h"

namespace echolad {

// What was lost since capture started, as the status reads it.
struct CaptureLosses {
    uint64_t xruns = 0;
    uint64_t fifoOverruns = 0;
    uint64_t ringOverflows = 0;   // recording appends refused by a full ring
    uint64_t lostFrames = 0;      // frames the driver's positions passed over (SkippedFrames)
    uint64_t repeatedFrames = 0;  // frames whose positions came again (RepeatedFrames)
    bool Any() const {
        return xruns > 0 || fifoOverruns > 0 || lostFrames > 0 || repeatedFrames > 0;
    }
};

class StatusBoard {
  public:
    StatusBoard(FormModel& form, FormHost& host) : form_(form), host_(host) {}
    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;

    // Something happened: one line on stderr and the newest of the events shown.
    void Event(const std::string& line);
    // Capture started: the driver's counters now are the zero of "since start".
    void CaptureStarted(const DriverHealth& health);
    void CaptureStopped();
    // The driver's state now (from a timer and after each driver action);
    // ringOverflows: the open recording's refused appends (0 without one).
    void Update(const DriverHealth& health, uint64_t ringOverflows);
    // The losses counted since the last CaptureStarted (zero while no
    // capture has started); they stay after a stop until the next start.
    const CaptureLosses& Losses() const { return losses_; }
    bool Capturing() const { return capturing_; }
    // The short form for the window's rate label: "xrun X, −Y" (X counts the
    // FIFO overruns too, Y frames lost), then ", +Z" for frames delivered
    // twice; "" when nothing was lost.
    std::string LossesShort() const;
    // The whole count, for the tooltip and the event line.
    std::string LossesLong() const;

  private:
    void Compose();

    FormModel& form_;
    FormHost& host_;
    std::string state_;  // the driver's state line; "" when it has nothing to say
    bool capturing_ = false;
    DriverHealth base_;          // counters at capture start
    uint64_t skippedBase_ = 0;   // SkippedFrames at capture start
    uint64_t repeatedBase_ = 0;  // RepeatedFrames at capture start
    std::string serverLine_;     // the server's period and latency
    CaptureLosses losses_;
    std::deque<std::string> recent_;  // the newest last
};

}  // namespace echolad
