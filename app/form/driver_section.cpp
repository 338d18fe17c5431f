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
    : form_(form), host_(host), capture_(capture), callbacks_(std::move(callbacks)) {}

void DriverSection::FormCreate() {
    for (const std::string& refusal : capture_.ListDrivers()) host_.ShowError(refusal);
    form_.DriverCombo.items.clear();
    for (const AsioDriverEntry& entry : capture_.DriverList())
        form_.DriverCombo.items.emplace_back(entry.driverName,
                                             strnlen(entry.driverName, kDriverTextLength));
    form_.DriverCombo.itemIndex = -1;
    RefreshDriverStatus();
}

void DriverSection::DriverComboChange() {
    capture_.OpenDriver(form_.DriverCombo.itemIndex);
    RefreshDriverStatus();
}

void DriverSection::RefreshDriverStatus() {
    const DriverStatus status = capture_.QueryDriverStatus();
    form_.sbDriver.enabled = status.open;
    form_.sbASIO.enabled = status.open;
    form_.lblBufferSize.caption.clear();
    form_.LabelSPR.caption.clear();
    if (!status.open) return;
    form_.lblBufferSize.colour =
        status.preferredBufferSize == kExpectedBufferSize ? kColourGrey : kColourRed;
    form_.lblBufferSize.caption = BufferCaption(status.preferredBufferSize);
    form_.LabelSPR.caption = "Дискрет : " + std::to_string(status.sampleRate);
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
            return;
        case CaptureStart::BufferSizeRefused:
            // The button goes up again and the label says why, in red.
            form_.sbASIO.down = false;
            form_.DriverCombo.enabled = true;
            form_.sbRecord.enabled = false;
            form_.sbFrame.enabled = false;
            RefreshDriverStatus();
            return;
        case CaptureStart::Requested:
            break;
    }
    if (callbacks_.ShowScales) callbacks_.ShowScales(SampleRate.load(std::memory_order_relaxed));
    // Also brings the channels' sample types to the intake.
    RefreshDriverStatus();
    Connect = 1;
    if (callbacks_.ResetSyncCounters) callbacks_.ResetSyncCounters();
}

void DriverSection::StopCapture() {
    if (!capture_.StopCapture()) return;
    RefreshDriverStatus();
    if (form_.sbRecord.down) {
        form_.sbRecord.down = false;
        host_.ProcessMessages();
        // Acquire: pairs with the writer's store when it opened the file.
        if (RecordingFlag.load(std::memory_order_acquire)) {
            if (callbacks_.WavClose)
                callbacks_.WavClose();
            else
                WavClose();
        }
        for (auto& b : form_.sbChannel) b.enabled = true;
        form_.sbChannelAll.enabled = true;
    }
    Connect = 0;
    if (callbacks_.ResetSyncCounters) callbacks_.ResetSyncCounters();
}

void DriverSection::ASIOTimerTimer() {
    const int32_t count = static_cast<int32_t>(form_.DriverCombo.items.size());
    form_.DriverCombo.itemIndex = ASIO_Index >= 0 && ASIO_Index < count ? ASIO_Index : -1;
    DriverComboChange();
    if (Connect != 0 && count >= 1) {
        form_.sbASIO.down = true;
        sbASIOClick();
    }
    form_.ASIOTimer.enabled = false;
}

void DriverSection::sbDriverClick() {
    capture_.OpenControlPanel();
}

void DriverSection::OnDriverEvent(const PostedMessage& message) {
    switch (static_cast<DriverEvent>(message.wParam)) {
        case DriverEvent::ResetRequest:
            DriverComboChange();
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
    if (message.message == WM_SAMPLE_RATE_NOTICE) {
        host_.ShowInformation(SampleRateNoticeText(NoticeSampleRate(message)));
        return true;
    }
    return false;
}

}  // namespace echolad
