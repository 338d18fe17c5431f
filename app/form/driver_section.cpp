// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/driver_section.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "capture/store.h"
#include "recording/wav_file.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

// The buffer size the layout is drawn for: its label is grey, any other red.
constexpr int32_t kExpectedBufferSize = 512;

// The caption of lblBufferSize, with the reason when the store cannot hold
// such buffers.
std::string BufferCaption(int32_t preferred) {
    char text[96];
    std::snprintf(text, sizeof text, "Буфер     : %d", static_cast<int>(preferred));
    std::string caption = text;
    // The store holds at most kMaxBufferFrames frames a buffer.
    if (preferred > kMaxBufferFrames)
        caption += " (не более " + std::to_string(kMaxBufferFrames) + ")";
    else if (preferred < 1)
        caption += " (не менее 1)";
    return caption;
}

}  // namespace

std::string SampleRateNoticeText(double rate) {
    char digits[64];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, rate, std::chars_format::general, 15);
    return "The sample rate has been changed to " + std::string(digits, result.ptr);
}

DriverSection::DriverSection(FormModel& form, FormHost& host, CaptureControl& capture,
                             CaptureCallbacks callbacks)
    : form_(form),
      host_(host),
      capture_(capture),
      callbacks_(std::move(callbacks)),
      status_(form, host),
      labelColour_(form.LabelSPR.colour) {}

void DriverSection::FormCreate() {
    // Told in the status and on stderr: no box at start-up.
    for (const std::string& refusal : capture_.ListDrivers()) status_.Event(refusal);
    form_.DriverCombo.items.clear();
    for (const AsioDriverEntry& entry : capture_.DriverList())
        form_.DriverCombo.items.emplace_back(entry.driverName,
                                             strnlen(entry.driverName, kDriverTextLength));
    form_.DriverCombo.itemIndex = -1;
    RefreshDriverStatus();
}

void DriverSection::DriverComboChange() {
    capture_.OpenDriver(form_.DriverCombo.itemIndex);
    status_.Event(capture_.OpenFailure());
    RefreshDriverStatus();
}

void DriverSection::RefreshDriverStatus() {
    const DriverInfo status = capture_.QueryDriverStatus();
    form_.sbDriver.enabled = status.open;
    form_.sbASIO.enabled = status.open;
    form_.lblBufferSize.caption.clear();
    form_.LabelSPR.caption.clear();
    form_.LabelSPR.colour = labelColour_;
    driverOpen_ = status.open;
    preferredSize_ = status.preferredBufferSize;
    sampleRate_ = status.sampleRate;
    errorShown_ = false;
    if (status.open) {
        serverPeriod_ = capture_.Health().serverPeriod;
        ShowDriverLabels();
    }
    ShowDriverError();
}

void DriverSection::ShowDriverLabels() {
    if (!driverOpen_) return;  // no driver: the labels stay empty
    // The block size the program asked for, with the server's own period
    // beside it (the layout leaves room for it without the caption's blanks).
    form_.lblBufferSize.caption = serverPeriod_ > 0
                                      ? "Буфер: " + std::to_string(preferredSize_) + " (JACK " +
                                            std::to_string(serverPeriod_) + ")"
                                      : BufferCaption(preferredSize_);
    form_.lblBufferSize.colour = preferredSize_ == kExpectedBufferSize ? kColourGrey : kColourRed;
    if (preferredSize_ > kMaxBufferFrames || preferredSize_ < 1)
        form_.lblBufferSize.caption = BufferCaption(preferredSize_);
    // The rate, and what capture lost since it started, in red while it is
    // not zero; the driver's own words, when it has any, take the line.
    if (errorShown_) return;
    const std::string losses = status_.LossesShort();
    form_.LabelSPR.caption =
        "Дискрет : " + std::to_string(sampleRate_) + (losses.empty() ? "" : "  " + losses);
    form_.LabelSPR.colour = losses.empty() ? labelColour_ : kColourRed;
}

void DriverSection::ShowDriverError() {
    // A driver that did not open says why; an open one that has something to
    // say (no file, no server) says it instead of its rate. The rate and the
    // whole text are in the tooltip's status as well.
    const DriverHealth health = capture_.Health();
    const std::string& text = health.open ? health.errorText : capture_.OpenFailure();
    if (text.empty()) return;
    errorShown_ = true;
    form_.LabelSPR.caption = text;
    form_.LabelSPR.colour = kColourRed;
    // Acquire: pairs with the writer's store when it opened the file.
    status_.Update(health, RecordingFlag.load(std::memory_order_acquire) ? WavDroppedAppends() : 0);
}

void DriverSection::StatusTimerTimer() {
    const DriverHealth health = capture_.Health();
    // Acquire: pairs with the writer's store when it opened the file.
    const bool recording = RecordingFlag.load(std::memory_order_acquire);
    status_.Update(health, recording ? WavDroppedAppends() : 0);
    serverPeriod_ = health.open ? health.serverPeriod : 0;
    ShowDriverLabels();
    // The label follows the driver's own words as they change.
    if (health.open && (errorShown_ || !health.errorText.empty()) &&
        form_.LabelSPR.caption != health.errorText)
        RefreshDriverStatus();
}

void DriverSection::ReleaseDriver() {
    capture_.ReleaseDriver();
    RefreshDriverStatus();
}

void DriverSection::sbASIOClick() {
    form_.DriverCombo.enabled = !form_.sbASIO.down;
    form_.sbRecord.enabled = form_.sbASIO.down;
    form_.sbFrame.enabled = form_.sbASIO.down;
    if (form_.sbASIO.down)
        StartCapture();
    else
        StopCapture();
}

void DriverSection::StartCapture() {
    switch (capture_.StartCapture()) {
        case CaptureStart::NoDriver:
            // Nothing to start (a driver that did not open at start-up): the
            // driver list stays usable, so that another can be chosen.
            CaptureControlsIdle();
            RefreshDriverStatus();
            return;
        case CaptureStart::BufferSizeRefused:
            // The button goes up again and the label says why, in red.
            CaptureControlsIdle();
            RefreshDriverStatus();
            status_.Event("Захват не начат: " + form_.lblBufferSize.caption);
            return;
        case CaptureStart::Requested:
            break;
    }
    status_.CaptureStarted(capture_.Health());
    ShowDriverLabels();
    if (!capture_.BuffersCreated() || !capture_.DriverStarted()) {
        const std::string reason = capture_.Health().errorText;
        status_.Event(std::string(capture_.BuffersCreated() ? "Драйвер не запустился"
                                                            : "Драйвер не дал буферов") +
                      (reason.empty() ? "" : ": " + reason));
    }
    if (callbacks_.ShowScales) callbacks_.ShowScales(SampleRate);
    // Also brings the channels' sample types to the intake.
    RefreshDriverStatus();
    Connect = 1;
    if (callbacks_.ResetSyncCounters) callbacks_.ResetSyncCounters();
    if (capture_.DriverStarted() && callbacks_.CaptureResumed) callbacks_.CaptureResumed();
}

void DriverSection::CaptureControlsIdle() {
    form_.sbASIO.down = false;
    form_.DriverCombo.enabled = true;
    form_.sbRecord.enabled = false;
    form_.sbFrame.enabled = false;
}

void DriverSection::StopCapture() {
    status_.CaptureStopped();
    if (!capture_.StopCapture()) return;
    RefreshDriverStatus();
    if (form_.sbRecord.down) {
        form_.sbRecord.down = false;
        host_.ProcessMessages();
        // The recording's own close also ends one that waits after a cut.
        if (callbacks_.WavClose) {
            callbacks_.WavClose();
        } else if (RecordingFlag.load(std::memory_order_acquire)) {
            // Acquire: pairs with the writer's store when it opened the file.
            WavClose();
        }
        for (auto& b : form_.sbChannel) b.enabled = true;
        form_.sbChannelAll.enabled = true;
    }
    Connect = 0;
    if (callbacks_.ResetSyncCounters) callbacks_.ResetSyncCounters();
}

void DriverSection::ASIOTimerTimer() {
    form_.ASIOTimer.enabled = false;
    const int32_t count = static_cast<int32_t>(form_.DriverCombo.items.size());
    if (!AutoConnectAllowed(count)) {
        RefreshDriverStatus();
        return;
    }
    form_.DriverCombo.itemIndex = ASIO_Index >= 0 && ASIO_Index < count ? ASIO_Index : -1;
    const bool marked = Connect != 0 && form_.DriverCombo.itemIndex >= 0 &&
                        connectMark_.Set(form_.DriverCombo.items[form_.DriverCombo.itemIndex]);
    DriverComboChange();
    if (Connect != 0 && count >= 1) {
        form_.sbASIO.down = true;
        sbASIOClick();
    }
    if (marked) connectMark_.Clear();
}

bool DriverSection::AutoConnectAllowed(int32_t count) {
    if (!connectMark_.IsSet()) return true;
    // The last automatic connect never came back: no driver is opened by
    // itself now, the user chooses. The mark goes, so the next start tries again.
    std::string name = connectMark_.DriverName();
    if (name.empty() && ASIO_Index >= 0 && ASIO_Index < count)
        name = form_.DriverCombo.items[ASIO_Index];
    connectMark_.Clear();
    form_.DriverCombo.itemIndex = -1;
    status_.Event("Драйвер «" + name +
                  "» не подключён сам: прошлый запуск не вернулся из его подключения. "
                  "Выберите драйвер в списке.");
    return false;
}

void DriverSection::sbDriverClick() {
    switch (capture_.OpenControlPanel()) {
        case PanelOpen::Refused: {
            const std::string reason = capture_.Health().errorText;
            status_.Event("Окно настроек драйвера не открылось" +
                          (reason.empty() ? std::string() : ": " + reason));
            break;
        }
        case PanelOpen::Closed:
            RefreshDriverStatus();
            break;
        case PanelOpen::NoDriver:
        case PanelOpen::Open:
            break;
    }
}

void DriverSection::OnPanelEnded() {
    const PanelResult result = capture_.TakePanelOutcome();
    // 0: accepted, 1: cancelled; anything else is the panel's own failure.
    if (result.ended && result.exitStatus != 0 && result.exitStatus != 1)
        status_.Event(result.exitStatus < 0 ? std::string("Окно настроек драйвера прервано")
                                            : "Окно настроек драйвера завершилось с ошибкой (код " +
                                                  std::to_string(result.exitStatus) + ")");
    RefreshDriverStatus();
}

void DriverSection::OnDriverEvent(const PostedMessage& message) {
    switch (static_cast<DriverEvent>(message.wParam)) {
        case DriverEvent::ResetRequest:
            DriverComboChange();
            // The capture under a recording has ended: its file ends here
            // rather than going on later with a silent jump in it.
            if (callbacks_.RecordingCut) callbacks_.RecordingCut();
            break;
        case DriverEvent::DeferredBuffer:
        case DriverEvent::DeferredTimeInfoBuffer:
            capture_.ProcessDeferredBuffer(message);
            break;
        case DriverEvent::LatenciesChanged:
        default:
            break;
    }
}

bool DriverSection::HandleMessage(const PostedMessage& message) {
    if (message.message == WM_DRIVER_EVENT) {
        OnDriverEvent(message);
        return true;
    }
    if (message.message == WM_PANEL_ENDED) {
        OnPanelEnded();
        return true;
    }
    if (message.message == WM_SAMPLE_RATE_NOTICE) {
        // A line, not a box: it may come while a recording runs unattended.
        status_.Event(SampleRateNoticeText(NoticeSampleRate(message)));
        return true;
    }
    return false;
}

}  // namespace echolad
