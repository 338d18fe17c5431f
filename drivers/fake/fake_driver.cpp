// SPDX-License-Identifier: GPL-3.0-or-later
#include "drivers/fake/fake_driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/driver_counters.h"
#include "capture/driver_interface.h"
#include "capture/driver_module.h"
#include "capture/panel_process.h"
#include "drivers/common/driver_object.h"

namespace echolad::fake {

namespace {

FakeDriverState gState;

int BytesPerSample(int32_t type) {
    switch (type) {
        case ASIOSTInt16LSB:
        case ASIOSTInt16MSB:
            return 2;
        case ASIOSTInt24LSB:
        case ASIOSTInt24MSB:
            return 3;
        case ASIOSTFloat64LSB:
        case ASIOSTFloat64MSB:
            return 8;
        default:
            return 4;
    }
}

class FakeDriver final : public DriverObject {
  public:
    // Relaxed: test counters, read after the calls they count.
    FakeDriver() : DriverObject(kFakeClsid) {
        gState.log.created.fetch_add(1, std::memory_order_relaxed);
    }

    ASIOBool init(void*) override {
        Count(gState.log.inits);
        if (gState.script.initProbe[0] != '\0')
            // Relaxed: a test log.
            gState.log.initSawProbe.store(::access(gState.script.initProbe, F_OK) == 0 ? 1 : 0,
                                          std::memory_order_relaxed);
        return gState.script.initResult;
    }
    void getDriverName(char* name) override { CopyInterfaceString("Fake", name, kDriverNameSize); }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char* text) override {
        CopyInterfaceString(gState.script.errorText, text, kErrorMessageSize);
    }
    ASIOError start() override {
        Count(gState.log.starts);
        return gState.script.startResult;
    }
    ASIOError stop() override {
        Count(gState.log.stops);
        return ASE_OK;
    }
    ASIOError getChannels(int32_t* in, int32_t* out) override {
        *in = kDriverInputs;
        *out = 0;
        return ASE_OK;
    }
    ASIOError getLatencies(int32_t* in, int32_t* out) override {
        *in = gState.script.preferredSize;
        *out = 0;
        return ASE_OK;
    }
    ASIOError getBufferSize(int32_t* mn, int32_t* mx, int32_t* pref, int32_t* gran) override {
        *mn = gState.script.minSize;
        *mx = gState.script.maxSize;
        *pref = gState.script.preferredSize;
        *gran = gState.script.granularity;
        return ASE_OK;
    }
    ASIOError canSampleRate(ASIOSampleRate) override { return ASE_OK; }
    ASIOError getSampleRate(ASIOSampleRate* rate) override {
        *rate = gState.script.sampleRate;
        return ASE_OK;
    }
    ASIOError setSampleRate(ASIOSampleRate) override { return ASE_NotPresent; }
    ASIOError getClockSources(ASIOClockSource*, int32_t*) override { return ASE_NotPresent; }
    ASIOError setClockSource(int32_t) override { return ASE_NotPresent; }
    ASIOError getSamplePosition(ASIOSamples* pos, ASIOTimeStamp* stamp) override {
        Count(gState.log.samplePositions);
        *pos = AsioFromInt64(gState.script.samplePosition);
        *stamp = AsioFromInt64(gState.script.systemTime);
        return gState.script.samplePositionResult;
    }
    ASIOError getChannelInfo(ASIOChannelInfo* info) override {
        if (info->channel < 0 || info->channel >= kDriverInputs) return ASE_InvalidParameter;
        info->isActive = ASIOTrue;
        info->channelGroup = 0;
        info->type = gState.script.sampleTypes[info->channel];
        std::snprintf(info->name, sizeof info->name, "Fake %d", static_cast<int>(info->channel));
        return ASE_OK;
    }
    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size,
                            ASIOCallbacks* callbacks) override {
        Count(gState.log.createBuffers);
        gState.log.lastBufferSize.store(size, std::memory_order_relaxed);
        callbacks_ = callbacks;
        if (gState.script.createBuffersResult != ASE_OK) return gState.script.createBuffersResult;
        buffers_.assign(count, {});
        for (int32_t i = 0; i < count; ++i) {
            const int bytes = BytesPerSample(
                gState.script
                    .sampleTypes[static_cast<uint32_t>(infos[i].channelNum) % kDriverInputs]);
            buffers_[i].assign(static_cast<std::size_t>(size) * bytes * 2, 0);
            infos[i].buffers[0] = buffers_[i].data();
            infos[i].buffers[1] = buffers_[i].data() + static_cast<std::size_t>(size) * bytes;
        }
        return ASE_OK;
    }
    ASIOError disposeBuffers() override {
        Count(gState.log.disposeBuffers);
        buffers_.clear();
        return ASE_OK;
    }
    ASIOError controlPanel() override {
        Count(gState.log.controlPanel);
        if (gState.script.panelCommand[0] == '\0') return gState.script.controlPanelResult;
        const bool started =
            panel_.Open("/bin/sh", {"-c", gState.script.panelCommand}, [](int status) {
                // Relaxed: a test log.
                gState.log.lastPanelStatus.store(status, std::memory_order_relaxed);
            });
        return started ? ASE_OK : ASE_NotPresent;
    }
    ASIOError future(int32_t selector, void* opt) override {
        switch (selector) {
            case kFuturePanelWatch:
                if (opt == nullptr) return ASE_InvalidParameter;
                *static_cast<int*>(opt) = panel_.WatchFd();
                return ASE_SUCCESS;
            case kFuturePanelEnded: {
                int status = -1;
                if (!panel_.Reap(status)) return ASE_NotPresent;
                Count(gState.log.panelsEnded);
                // Relaxed: a test log.
                gState.log.lastPanelStatus.store(status, std::memory_order_relaxed);
                if (opt != nullptr)
                    *static_cast<PanelOutcome*>(opt) = {status, status == 0 ? 1 : 0};
                return ASE_SUCCESS;
            }
            case kFutureGetDriverCounters: {
                if (opt == nullptr) return ASE_InvalidParameter;
                auto* out = static_cast<DriverCounters*>(opt);
                *out = DriverCounters{};
                // Relaxed: independent statistics.
                if (gState.script.xruns != nullptr)
                    out->xruns = gState.script.xruns->load(std::memory_order_relaxed);
                if (gState.script.fifoOverruns != nullptr)
                    out->fifoOverruns = gState.script.fifoOverruns->load(std::memory_order_relaxed);
                return ASE_SUCCESS;
            }
            default:
                break;
        }
        if (callbacks_ == nullptr || opt == nullptr) return ASE_InvalidMode;
        switch (selector) {
            case kFakeSelectorSwitch: {
                auto* s = static_cast<FakeSwitch*>(opt);
                if (s->timeInfo)
                    callbacks_->bufferSwitchTimeInfo(&s->time, s->half, s->directProcess);
                else
                    callbacks_->bufferSwitch(s->half, s->directProcess);
                return ASE_SUCCESS;
            }
            case kFakeSelectorMessage: {
                auto* m = static_cast<FakeMessage*>(opt);
                m->result = callbacks_->asioMessage(m->selector, m->value, nullptr, nullptr);
                return ASE_SUCCESS;
            }
            case kFakeSelectorRateChange:
                callbacks_->sampleRateDidChange(*static_cast<double*>(opt));
                return ASE_SUCCESS;
            default:
                return ASE_InvalidParameter;
        }
    }
    ASIOError outputReady() override {
        Count(gState.log.outputReady);
        return ASE_OK;
    }

  private:
    ~FakeDriver() { Count(gState.log.destroyed); }
    static void Count(std::atomic<int32_t>& counter) {
        // Relaxed: test counters only.
        counter.fetch_add(1, std::memory_order_relaxed);
    }

    ASIOCallbacks* callbacks_ = nullptr;
    std::vector<std::vector<uint8_t>> buffers_;
    PanelProcess panel_;
};

}  // namespace

}  // namespace echolad::fake

extern "C" __attribute__((visibility("default"))) echolad::fake::FakeDriverState*
EcholadFakeDriverState() {
    return &echolad::fake::gState;
}

ECHOLAD_DRIVER_FACTORY {
    using namespace echolad;
    if (driver == nullptr) return ASE_InvalidParameter;
    *driver = nullptr;
    if (clsid == nullptr || !(*clsid == fake::kFakeClsid)) return ASE_NotPresent;
    *driver = new fake::FakeDriver();
    return ASE_OK;
}
