#include "capture/capture_control.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/state/view_state.h"
#include "capture/openasio_host.h"
#include "capture/store.h"
#include "recording/wav_file.h"

namespace echolad {

namespace {

constexpr int32_t kUnknownType = -1;

// The rate truncated toward zero; 0 for a value no int32 holds.
int32_t TruncatedRate(double rate) {
    if (!(rate > -2147483648.0 && rate < 2147483648.0)) return 0;
    return static_cast<int32_t>(rate);
}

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

std::atomic<CaptureControl*> CaptureControl::instance_{nullptr};

std::string SampleRateNoticeText(double rate) {
    char digits[64];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, rate, std::chars_format::general, 15);
    return "The sample rate has been changed to " + std::string(digits, result.ptr);
}

CaptureControl::CaptureControl(FormModel& form, FormHost& host, MessageQueue& queue,
                               CaptureCallbacks callbacks)
    : form_(form), host_(host), queue_(queue), callbacks_(std::move(callbacks)) {
    // Relaxed: no callback can run yet; the release store below publishes.
    for (auto& t : intakeTypes_) t.store(kUnknownType, std::memory_order_relaxed);
    instance_.store(this, std::memory_order_release);
}

CaptureControl::~CaptureControl() {
    if (asioDriver_ != nullptr) ReleaseDriver();
    CaptureControl* self = this;
    // acq_rel: pairs with the constructor's publication; only our own pointer is cleared.
    instance_.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void CaptureControl::FormCreate() {
    FreeBufferInfos();
    driverList_.clear();
    std::vector<std::string> refusals;
    ListAsioDrivers(driverList_, &refusals);
    // A registry file that is not read (not a regular file, too large) is
    // left out; the drivers of the others are listed.
    for (const std::string& refusal : refusals) host_.ShowError(refusal);
    form_.DriverCombo.items.clear();
    for (const AsioDriverEntry& entry : driverList_)
        form_.DriverCombo.items.emplace_back(entry.driverName,
                                             strnlen(entry.driverName, kDriverTextLength));
    form_.DriverCombo.itemIndex = -1;
    driverCallbacks_.bufferSwitch = &CaptureControl::OnBufferSwitch;
    driverCallbacks_.sampleRateDidChange = &CaptureControl::OnSampleRateDidChange;
    driverCallbacks_.asioMessage = &CaptureControl::OnAsioMessage;
    driverCallbacks_.bufferSwitchTimeInfo = &CaptureControl::OnBufferSwitchTimeInfo;
    asioDriver_ = nullptr;
    buffersCreated_ = false;
    driverStarted_ = false;
    RefreshDriverStatus();
}

bool CaptureControl::CreateDriver(const Guid& clsid, IOpenASIO*& driver) {
    driver = nullptr;
    const CreateOpenAsioFunction create = OpenAsioCreateFunction();
    if (create == nullptr) return false;
    IOpenASIO* made = nullptr;
    const int32_t status = create(&clsid, &made);
    if (status < 0) {
        if (made != nullptr) made->Release();
        return false;
    }
    driver = made;
    return true;
}

void CaptureControl::DriverComboChange() {
    if (asioDriver_ != nullptr) ReleaseDriver();
    const int32_t k = form_.DriverCombo.itemIndex;
    if (k >= 0 && static_cast<std::size_t>(k) < driverList_.size()) {
        IOpenASIO* driver = nullptr;
        if (CreateDriver(driverList_[k].clsid, driver) && driver != nullptr) {
            asioDriver_ = driver;
            const WindowHandle handle = &queue_;
            if (asioDriver_->init(handle) < 0) {
                asioDriver_->Release();
                asioDriver_ = nullptr;
            }
        }
    }
    RefreshDriverStatus();
}

void CaptureControl::RefreshDriverStatus() {
    const bool open = asioDriver_ != nullptr;
    form_.sbDriver.enabled = open;
    form_.sbASIO.enabled = open;
    form_.lblBufferSize.caption.clear();
    form_.LabelSPR.caption.clear();
    if (!open) return;

    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    asioDriver_->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    form_.lblBufferSize.colour = preferred == 512 ? kColourGrey : kColourRed;
    form_.lblBufferSize.caption = BufferCaption(preferred);

    ASIOSampleRate rate = 0.0;
    asioDriver_->getSampleRate(&rate);
    form_.LabelSPR.caption = "Дискрет : " + std::to_string(TruncatedRate(rate));

    if (buffersCreated_) {
        for (int c = 0; c < 8; ++c) {
            channelInfos_[c].channel = c;
            channelInfos_[c].isInput = ASIOTrue;
            asioDriver_->getChannelInfo(&channelInfos_[c]);
            // Relaxed: each type is an independent value; the intake reads
            // it with the buffer it judges, no other data hangs on it.
            intakeTypes_[c].store(channelInfos_[c].type, std::memory_order_relaxed);
        }
    }
}

void CaptureControl::FreeBufferInfos() {
    // Release: the null pointer is seen before the block goes (no callback
    // runs at this point anyway: the driver is stopped or never started).
    intakeBuffers_.store(nullptr, std::memory_order_release);
    bufferInfos_.reset();
}

void CaptureControl::DisposeDriverBuffers() {
    if (asioDriver_ == nullptr || !buffersCreated_) return;
    if (driverStarted_) {
        asioDriver_->stop();
        driverStarted_ = false;
    }
    // Relaxed: deferred events compare against it on this same thread.
    generation_.fetch_add(1, std::memory_order_relaxed);
    FreeBufferInfos();
    asioDriver_->disposeBuffers();
    buffersCreated_ = false;
    RefreshDriverStatus();
}

void CaptureControl::ReleaseDriver() {
    if (asioDriver_ != nullptr) {
        if (driverStarted_) {
            asioDriver_->stop();
            driverStarted_ = false;
        }
        if (buffersCreated_) DisposeDriverBuffers();
        // Relaxed: the driver is stopped; nothing runs on its thread now.
        generation_.fetch_add(1, std::memory_order_relaxed);
        FreeBufferInfos();
        intakeDriver_.store(nullptr, std::memory_order_relaxed);
        for (auto& t : intakeTypes_) t.store(kUnknownType, std::memory_order_relaxed);
        asioDriver_->Release();
        asioDriver_ = nullptr;
    }
    RefreshDriverStatus();
}

void CaptureControl::sbASIOClick() {
    form_.DriverCombo.enabled = !form_.sbASIO.down;
    form_.sbRecord.enabled = form_.sbASIO.down;
    form_.sbFrame.enabled = form_.sbASIO.down;
    if (form_.sbASIO.down)
        StartCapture();
    else
        StopCapture();
}

void CaptureControl::StartCapture() {
    if (asioDriver_ == nullptr) return;
    if (buffersCreated_) DisposeDriverBuffers();

    asioDriver_->getBufferSize(&bufferSizeMin_, &bufferSizeMax_, &bufferSize_, &bufferGranularity_);
    if (bufferSize_ < 1 || bufferSize_ > kMaxBufferFrames) {
        // The store cannot hold such buffers: no capture. The button goes up
        // again and the label (RefreshDriverStatus) says why, in red.
        form_.sbASIO.down = false;
        form_.DriverCombo.enabled = true;
        form_.sbRecord.enabled = false;
        form_.sbFrame.enabled = false;
        RefreshDriverStatus();
        return;
    }

    ASIOSampleRate rate = 0.0;
    asioDriver_->getSampleRate(&rate);
    // Relaxed: a lone value; the tick thread only reads it.
    SampleRate.store(TruncatedRate(rate), std::memory_order_relaxed);
    if (callbacks_.ShowScales) callbacks_.ShowScales(SampleRate.load(std::memory_order_relaxed));

    // A block left from a start whose createBuffers failed goes first.
    FreeBufferInfos();
    bufferInfos_ = std::make_unique<ASIOBufferInfo[]>(8);
    for (int c = 0; c < 8; ++c) {
        bufferInfos_[c].isInput = ASIOTrue;
        bufferInfos_[c].channelNum = c;
        bufferInfos_[c].buffers[0] = nullptr;
        bufferInfos_[c].buffers[1] = nullptr;
    }
    buffersCreated_ =
        asioDriver_->createBuffers(bufferInfos_.get(), 8, bufferSize_, &driverCallbacks_) == 0;

    // Published before start, which hands over to the driver's thread.
    // Relaxed for size, driver and generation: the release store of the
    // buffers pointer orders them for an intake that acquires it.
    intakeSize_.store(bufferSize_, std::memory_order_relaxed);
    intakeDriver_.store(asioDriver_, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_relaxed);
    intakeBuffers_.store(buffersCreated_ ? bufferInfos_.get() : nullptr, std::memory_order_release);

    driverStarted_ = asioDriver_->start() == 0;
    RefreshDriverStatus();
    Connect = 1;
    if (callbacks_.ResetSyncCounters) callbacks_.ResetSyncCounters();
}

void CaptureControl::StopCapture() {
    if (asioDriver_ == nullptr || !buffersCreated_) return;
    DisposeDriverBuffers();
    if (form_.sbRecord.down) {
        form_.sbRecord.down = false;
        host_.ProcessMessages();
        // Acquire: pairs with the writer's release when it opened the file.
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

void CaptureControl::ASIOTimerTimer() {
    const int32_t count = static_cast<int32_t>(form_.DriverCombo.items.size());
    form_.DriverCombo.itemIndex = ASIO_Index >= 0 && ASIO_Index < count ? ASIO_Index : -1;
    DriverComboChange();
    if (Connect != 0 && count >= 1) {
        form_.sbASIO.down = true;
        sbASIOClick();
    }
    // Relaxed: a lone flag that publishes no data.
    form_.ASIOTimer.enabled.store(false, std::memory_order_relaxed);
}

void CaptureControl::sbDriverClick() {
    if (asioDriver_ != nullptr) asioDriver_->controlPanel();
}

void CaptureControl::OnDriverEvent(const PostedMessage& message) {
    switch (message.wParam) {
        case 0:
            DriverComboChange();
            break;
        case 1:
        case 2: {
            // Relaxed: written on this thread only.
            if (message.sequence != generation_.load(std::memory_order_relaxed) ||
                !buffersCreated_) {
                ++droppedStaleEvents_;  // posted before a stop, disposal or reset
                break;
            }
            const auto half = static_cast<int32_t>(message.lParam);
            if (message.wParam == 1) {
                FetchTimeAndProcess(half);
            } else {
                ASIOTime record;
                timeRecord_.Load(record);
                ProcessBuffer(half, record);
            }
            break;
        }
        default:
            break;
    }
}

bool CaptureControl::HandleMessage(const PostedMessage& message) {
    if (message.message == WM_DRIVER_EVENT) {
        OnDriverEvent(message);
        return true;
    }
    if (message.message == WM_SAMPLE_RATE_NOTICE) {
        double rate = 0.0;
        const uint64_t bits = message.wParam;
        std::memcpy(&rate, &bits, sizeof rate);
        host_.ShowInformation(SampleRateNoticeText(rate));
        return true;
    }
    return false;
}

void CaptureControl::ClearDriverList() {
    driverList_.clear();
}

}  // namespace echolad
