// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/capture_control.h"

#include "capture/driver_place.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "capture/openasio_host.h"
#include "capture/panel_process.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

constexpr int32_t kUnknownType = -1;

}  // namespace

std::atomic<CaptureControl*> CaptureControl::instance_{nullptr};

int32_t TruncatedRate(double rate) noexcept {
    if (!(rate > -2147483648.0 && rate < 2147483648.0)) return 0;
    return static_cast<int32_t>(rate);
}

CaptureControl::CaptureControl(MessageQueue& queue) : queue_(queue) {
    // Relaxed: no callback can run yet; the release store below publishes.
    for (auto& t : intakeTypes_) t.store(kUnknownType, std::memory_order_relaxed);
    instance_.store(this, std::memory_order_release);
}

CaptureControl::~CaptureControl() {
    if (asioDriver_ != nullptr) ReleaseDriver();
    CaptureControl* self = this;
    // Acquire-release: pairs with the constructor's publication; only our own pointer is cleared.
    instance_.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

std::vector<std::string> CaptureControl::ListDrivers() {
    FreeBufferInfos();
    driverList_.clear();
    std::vector<std::string> refusals;
    ListAsioDrivers(driverList_, &refusals);
    driverCallbacks_.bufferSwitch = &CaptureControl::OnBufferSwitch;
    driverCallbacks_.sampleRateDidChange = &CaptureControl::OnSampleRateDidChange;
    driverCallbacks_.asioMessage = &CaptureControl::OnAsioMessage;
    driverCallbacks_.bufferSwitchTimeInfo = &CaptureControl::OnBufferSwitchTimeInfo;
    asioDriver_ = nullptr;
    buffersCreated_ = false;
    driverStarted_ = false;
    return refusals;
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

namespace {

// Set once an opening was given up on. Relaxed: a lone flag read at the end.
std::atomic<bool> gOpeningAbandoned{false};

// One opening of a driver, shared by the window thread and the opening's
// thread. The thread fills the results, then swaps `state` to Done; the
// window thread, giving up, swaps it to Abandoned. Whoever comes second
// knows what the first did (Acquire-release: the results written before the swap are
// seen by the side that reads them after its own swap).
struct OpenAttempt {
    enum State : int { Running, Done, Abandoned };
    std::atomic<int> state{Running};
    int doneFd = -1;  // an eventfd the thread signals at its end
    IOpenASIO* driver = nullptr;
    bool created = false;
    bool initialised = false;
    std::string reason;  // the driver's error text after a failed init
    ~OpenAttempt() {
        if (doneFd >= 0) ::close(doneFd);
    }
};

int64_t NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The opening itself: the factory, the driver's place, init. Fills the
// attempt's results; takes nothing of the capture control, which may be gone
// by the time a hanging init returns.
void OpenInto(OpenAttempt& attempt, CreateOpenAsioFunction create, const Guid& clsid,
              WindowHandle handle, const std::string& placeFolder, const std::string& placeClient) {
    IOpenASIO* driver = nullptr;
    attempt.created = create != nullptr && create(&clsid, &driver) >= 0 && driver != nullptr;
    if (!attempt.created) {
        if (driver != nullptr) driver->Release();
        return;
    }
    if (!placeFolder.empty() || !placeClient.empty()) {
        const DriverPlace place{placeFolder.c_str(), placeClient.c_str()};
        driver->future(kFutureSetDriverPlace, const_cast<DriverPlace*>(&place));
    }
    attempt.initialised = driver->init(handle) >= 0;
    if (!attempt.initialised) {
        attempt.reason = ReadDriverHealth(driver).errorText;
        driver->Release();
        driver = nullptr;
    }
    attempt.driver = driver;
}

}  // namespace

bool CaptureControl::OpeningAbandoned() noexcept {
    return gOpeningAbandoned.load(std::memory_order_relaxed);
}

void CaptureControl::OpenDriver(int32_t line) {
    if (asioDriver_ != nullptr) ReleaseDriver();
    openFailure_.clear();
    if (line < 0 || static_cast<std::size_t>(line) >= driverList_.size()) return;
    const std::string name(driverList_[line].driverName,
                           strnlen(driverList_[line].driverName, kDriverTextLength));
    auto attempt = std::make_shared<OpenAttempt>();
    attempt->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const Guid clsid = driverList_[line].clsid;
    const WindowHandle handle = &queue_;
    bool started = attempt->doneFd >= 0;
    if (started) {
        try {
            // The thread takes nothing of this object: it may outlive it.
            std::thread([create = OpenAsioCreateFunction(), attempt, clsid, handle,
                         folder = placeFolder_, client = placeClient_] {
                OpenInto(*attempt, create, clsid, handle, folder, client);
                // Acquire-release: see OpenAttempt.
                if (attempt->state.exchange(OpenAttempt::Done, std::memory_order_acq_rel) ==
                    OpenAttempt::Abandoned) {
                    // Nobody waits any more: the driver is this thread's to release.
                    if (attempt->driver != nullptr) attempt->driver->Release();
                    return;
                }
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(attempt->doneFd, &one, sizeof one);
            }).detach();
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) {
        // No thread to be had: open here, as a plain call.
        OpenInto(*attempt, OpenAsioCreateFunction(), clsid, handle, placeFolder_, placeClient_);
        attempt->state.store(OpenAttempt::Done, std::memory_order_relaxed);  // no other thread
    } else {
        const int64_t deadline = NowMs() + kDriverOpenDeadlineMs;
        bool abandon = false;
        for (;;) {
            pollfd fds[2] = {{attempt->doneFd, POLLIN, 0}, {openAbandonFd_, POLLIN, 0}};
            const int64_t left = deadline - NowMs();
            if (left <= 0) break;
            const int ready = ::poll(fds, openAbandonFd_ >= 0 ? 2 : 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0 && (fds[0].revents & POLLIN) != 0) break;
            if (ready > 0 && openAbandonFd_ >= 0 && fds[1].revents != 0) {
                abandon = true;
                break;
            }
            if (ready < 0) break;
        }
        (void)abandon;
        // Acquire-release: see OpenAttempt. Done already: the results are ours.
        if (attempt->state.exchange(OpenAttempt::Abandoned, std::memory_order_acq_rel) !=
            OpenAttempt::Done) {
            gOpeningAbandoned.store(true, std::memory_order_relaxed);
            openFailure_ = "Драйвер «" + name + "» не открылся: он не ответил" +
                           (abandon ? "; ожидание прервано"
                                    : " за " + std::to_string(kDriverOpenDeadlineMs / 1000) + " с");
            return;
        }
    }
    if (!attempt->created) {
        openFailure_ = "Драйвер «" + name + "» не загружен";
        return;
    }
    if (!attempt->initialised) {
        openFailure_ = "Драйвер «" + name + "» не открылся" +
                       (attempt->reason.empty() ? "" : ": " + attempt->reason);
        return;
    }
    asioDriver_ = attempt->driver;
}

void CaptureControl::SetDriverPlace(std::string settingsFolder, std::string clientName) {
    placeFolder_ = std::move(settingsFolder);
    placeClient_ = std::move(clientName);
}

bool CaptureControl::SaveDriverSettings() {
    if (asioDriver_ == nullptr) return false;
    int32_t unused = 0;
    return asioDriver_->future(kFutureSaveDriverSettings, &unused) == ASE_SUCCESS;
}

DriverInfo CaptureControl::QueryDriverStatus() {
    DriverInfo status;
    if (asioDriver_ == nullptr) return status;
    status.open = true;

    int32_t minSize = 0, maxSize = 0, granularity = 0;
    asioDriver_->getBufferSize(&minSize, &maxSize, &status.preferredBufferSize, &granularity);
    ASIOSampleRate rate = 0.0;
    asioDriver_->getSampleRate(&rate);
    status.sampleRate = TruncatedRate(rate);

    if (buffersCreated_) {
        for (int c = 0; c < kChannelCount; ++c) {
            channelInfos_[c].channel = c;
            channelInfos_[c].isInput = ASIOTrue;
            asioDriver_->getChannelInfo(&channelInfos_[c]);
            // Relaxed: each type is an independent value; the intake reads
            // it with the buffer it judges, no other data hangs on it.
            intakeTypes_[c].store(channelInfos_[c].type, std::memory_order_relaxed);
        }
    }
    return status;
}

void CaptureControl::FreeBufferInfos() {
    // Release: the null pointer is seen before the block goes (no callback
    // runs at this point anyway: the driver is stopped or never started).
    intakeBuffers_.store(nullptr, std::memory_order_release);
    bufferInfos_.reset();
}

bool CaptureControl::DisposeDriverBuffers() {
    if (asioDriver_ == nullptr || !buffersCreated_) return false;
    if (driverStarted_) {
        asioDriver_->stop();
        driverStarted_ = false;
    }
    // Relaxed: deferred events compare against it on this same thread.
    generation_.fetch_add(1, std::memory_order_relaxed);
    FreeBufferInfos();
    asioDriver_->disposeBuffers();
    buffersCreated_ = false;
    return true;
}

void CaptureControl::ReleaseDriver() {
    if (asioDriver_ == nullptr) return;
    // No watch outlives the driver's descriptor; the driver ends its panel.
    panelWatch_.Stop();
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

CaptureStart CaptureControl::StartCapture() {
    if (asioDriver_ == nullptr) return CaptureStart::NoDriver;
    if (buffersCreated_) DisposeDriverBuffers();

    asioDriver_->getBufferSize(&bufferSizeMin_, &bufferSizeMax_, &bufferSize_, &bufferGranularity_);
    // The store cannot hold such buffers: no capture.
    if (bufferSize_ < 1 || bufferSize_ > kMaxBufferFrames) return CaptureStart::BufferSizeRefused;

    ASIOSampleRate rate = 0.0;
    asioDriver_->getSampleRate(&rate);
    SampleRate = TruncatedRate(rate);

    // A block left from a start whose createBuffers failed goes first.
    FreeBufferInfos();
    bufferInfos_ = std::make_unique<ASIOBufferInfo[]>(kChannelCount);
    for (int c = 0; c < kChannelCount; ++c) {
        bufferInfos_[c].isInput = ASIOTrue;
        bufferInfos_[c].channelNum = c;
        bufferInfos_[c].buffers[0] = nullptr;
        bufferInfos_[c].buffers[1] = nullptr;
    }
    buffersCreated_ = asioDriver_->createBuffers(bufferInfos_.get(), kChannelCount, bufferSize_,
                                                 &driverCallbacks_) == 0;

    // Published before start, which hands over to the driver's thread.
    // Relaxed for size, driver and generation: the release store of the
    // buffers pointer orders them for an intake that acquires it.
    intakeSize_.store(bufferSize_, std::memory_order_relaxed);
    intakeDriver_.store(asioDriver_, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_relaxed);
    positionKnown_.store(false, std::memory_order_relaxed);
    lastJump_.store(0, std::memory_order_relaxed);
    intakeBuffers_.store(buffersCreated_ ? bufferInfos_.get() : nullptr, std::memory_order_release);

    driverStarted_ = asioDriver_->start() == 0;
    return CaptureStart::Requested;
}

PanelOpen CaptureControl::OpenControlPanel() {
    if (asioDriver_ == nullptr) return PanelOpen::NoDriver;
    if (panelWatch_.Active()) return PanelOpen::Open;  // the driver keeps the one it shows
    if (asioDriver_->controlPanel() != ASE_OK) return PanelOpen::Refused;
    int fd = -1;
    if (asioDriver_->future(kFuturePanelWatch, &fd) != ASE_SUCCESS || fd < 0)
        return PanelOpen::Closed;
    if (!panelWatch_.Watch(fd)) {
        // Nothing can watch it: the answer is taken when the next click finds it ended.
        return PanelOpen::Closed;
    }
    return PanelOpen::Open;
}

PanelResult CaptureControl::TakePanelOutcome() {
    PanelResult result;
    panelWatch_.Stop();
    if (asioDriver_ == nullptr) return result;
    PanelOutcome outcome;
    if (asioDriver_->future(kFuturePanelEnded, &outcome) != ASE_SUCCESS) return result;
    result.ended = true;
    result.exitStatus = outcome.exitStatus;
    result.applied = outcome.applied != 0;
    return result;
}

void CaptureControl::ProcessDeferredBuffer(const PostedMessage& message) {
    const auto kind = static_cast<DriverEvent>(message.wParam);
    if (kind != DriverEvent::DeferredBuffer && kind != DriverEvent::DeferredTimeInfoBuffer) return;
    // Relaxed: written on this thread only.
    if (message.sequence != generation_.load(std::memory_order_relaxed) || !buffersCreated_) {
        ++droppedStaleEvents_;  // posted before a stop, disposal or reset
        return;
    }
    const auto half = static_cast<int32_t>(message.lParam);
    if (kind == DriverEvent::DeferredBuffer) {
        FetchTimeAndProcess(half);
    } else {
        const ASIOTime record = timeRecord_.Load();
        ProcessPass(half, record, true);
    }
}

void CaptureControl::ClearDriverList() {
    driverList_.clear();
}

}  // namespace echolad
