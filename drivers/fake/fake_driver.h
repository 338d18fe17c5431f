// SPDX-License-Identifier: GPL-3.0-or-later
// A scriptable fake driver for tests of the capture control's failure paths.
// Not listed in the bundled registry; tests register it in registry files of
// their own (by full path of echolad_fake_driver.so).
//
// Script: a test dlopens the module (the same handle the host library gets)
// and looks up EcholadFakeDriverState(): the FakeDriverState it returns is
// static, so it can be scripted before the host creates the driver and read
// after the driver is gone. Every driver made reads the script at its calls.
//
// Driving: future() selectors on the driver object make it call the host's
// callbacks synchronously on the calling thread (the test thread, or a
// thread the test starts, stands for the driver's thread). Unlike a real
// driver, the fake also takes these future() calls from another thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "capture/asio.h"
#include "capture/driver_interface.h"

namespace echolad::fake {

inline constexpr Guid kFakeClsid{
    0x3A9D5E21, 0x7B04, 0x4C6F, {0x8E, 0x13, 0x55, 0xA2, 0x90, 0x1D, 0xC7, 0x42}};

struct FakeScript {
    int32_t initResult = ASIOTrue;
    int32_t createBuffersResult = ASE_OK;
    int32_t startResult = ASE_OK;
    int32_t samplePositionResult = ASE_OK;
    int32_t controlPanelResult = ASE_OK;
    // init notes whether a file of this path exists as it runs (initSawProbe).
    char initProbe[512] = {};
    // What getErrorMessage says ("" by default).
    char errorText[124] = {};
    // The control panel: with a program, controlPanel starts it (arguments
    // through /bin/sh -c) beside the window as the real drivers do
    // (capture/panel_process.h); without one it returns controlPanelResult.
    char panelCommand[512] = {};
    // Loss counters reported under kFutureGetDriverCounters; a driver thread
    // (or the test) may raise them while the window reads them.
    std::atomic<uint64_t>* xruns = nullptr;
    std::atomic<uint64_t>* fifoOverruns = nullptr;
    int32_t minSize = kDriverMinBufferFrames, maxSize = kDriverMaxBufferFrames;
    int32_t preferredSize = kDefaultBufferFrames, granularity = 64;
    double sampleRate = 48000.0;
    std::array<int32_t, kDriverInputs> sampleTypes{18, 18, 18, 18, 18, 18, 18, 18};
    int64_t samplePosition = 0;  // what getSamplePosition reports
    int64_t systemTime = 0;
};

struct FakeLog {
    std::atomic<int32_t> created{0}, destroyed{0}, inits{0}, createBuffers{0}, disposeBuffers{0};
    std::atomic<int32_t> starts{0}, stops{0}, outputReady{0}, controlPanel{0}, samplePositions{0};
    std::atomic<int32_t> lastBufferSize{0};
    std::atomic<int32_t> panelsEnded{0};   // kFuturePanelEnded answered
    std::atomic<int32_t> initSawProbe{0};  // the last init found script.initProbe
    std::atomic<int32_t> lastPanelStatus{-2};
};

struct FakeDriverState {
    FakeScript script;
    FakeLog log;
};

// Tests: resets script and log to defaults (no driver may be running).
inline void ResetFakeDriverState(FakeDriverState& state) {
    state.script = FakeScript{};
    for (auto* c :
         {&state.log.created, &state.log.destroyed, &state.log.inits, &state.log.createBuffers,
          &state.log.disposeBuffers, &state.log.starts, &state.log.stops, &state.log.outputReady,
          &state.log.controlPanel, &state.log.samplePositions, &state.log.lastBufferSize,
          &state.log.panelsEnded, &state.log.initSawProbe})
        c->store(0, std::memory_order_relaxed);  // Relaxed: no driver runs
    state.log.lastPanelStatus.store(-2, std::memory_order_relaxed);
}

// future() selectors.
// opt -> FakeSwitch: call bufferSwitch (timeInfo false) or bufferSwitchTimeInfo.
inline constexpr int32_t kFakeSelectorSwitch = 0x46414B01;
struct FakeSwitch {
    bool timeInfo = true;
    int32_t half = 0;
    ASIOBool directProcess = 1;
    ASIOTime time{};  // passed to bufferSwitchTimeInfo
};
// opt -> FakeMessage: call asioMessage(selector, value); result receives its answer.
inline constexpr int32_t kFakeSelectorMessage = 0x46414B02;
struct FakeMessage {
    int32_t selector = 0;
    int32_t value = 0;
    int32_t result = 0;
};
// opt -> double: call sampleRateDidChange(rate).
inline constexpr int32_t kFakeSelectorRateChange = 0x46414B03;

}  // namespace echolad::fake

extern "C" {
typedef echolad::fake::FakeDriverState* (*EcholadFakeDriverStateFunction)();
}
#define ECHOLAD_FAKE_STATE_NAME "EcholadFakeDriverState"
