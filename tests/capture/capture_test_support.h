// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the capture tests: a recording FormHost, a registry that
// lists the test drivers, and a fixture with a capture control over them.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/form/driver_section.h"
#include "app/form/form_model.h"
#include "capture/capture_control.h"
#include "capture/openasio_host.h"
#include "capture/store.h"
#include "drivers/fake/fake_driver.h"
#include "platform/message_queue.h"
#include "recording/wav_file.h"
#include "shared_state/view_state.h"
#include "tests/support/temp_dir.h"

namespace echolad::test {

inline const std::string kBinDir = std::string(ECHOLAD_BINARY_DIR) + "/bin";
inline const std::string kDriverDir = kBinDir + "/drivers";
inline const std::string kFakeModule = kDriverDir + "/echolad_fake_driver.so";
inline const std::string kGeneratorModule = kDriverDir + "/echolad_generator.so";
inline const std::string kFakeClsidText = "{3A9D5E21-7B04-4C6F-8E13-55A2901DC742}";
inline const std::string kGeneratorTestClsidText = "{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F11}";

// One driver entry of a registry text: software\asio key and class key.
inline std::string RegEntry(const std::string& name, const std::string& clsid,
                            const std::string& file) {
    std::string escaped;
    for (char c : file) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\" + name + "]\n\"CLSID\"=\"" + clsid +
           "\"\n\n[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32]\n@=\"" + escaped +
           "\"\n\n";
}

inline const char kRegHeader[] = "Windows Registry Editor Version 5.00\n\n";

class RecordingHost : public FormHost {
  public:
    void ProcessMessages() override {
        ++processMessagesCalls;
        if (onProcessMessages) onProcessMessages();
    }
    void ShowInformation(const std::string& text) override { information.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void CloseWindow() override { ++closeCalls; }
    void LogEvent(const std::string& line) override { events.push_back(line); }

    int processMessagesCalls = 0;
    int closeCalls = 0;
    std::function<void()> onProcessMessages;
    std::vector<std::string> information;
    std::vector<std::string> errors;
    std::vector<std::string> events;  // LogEvent lines
};

// The fake driver module's static script and log (same handle as the host
// library's load of it).
inline fake::FakeDriverState& FakeState() {
    static fake::FakeDriverState* state = [] {
        void* module = dlopen(kFakeModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto get = module != nullptr ? reinterpret_cast<EcholadFakeDriverStateFunction>(
                                           dlsym(module, ECHOLAD_FAKE_STATE_NAME))
                                     : nullptr;
        return get != nullptr ? get() : nullptr;
    }();
    return *state;
}

// Loads libopenasio.so from the build tree and points it and this program at
// a registry listing the fake driver (line 0) and the test generator (line 1).
inline void UseTestDrivers(const TempDir& dir) {
    LoadOpenAsio(kBinDir + "/" + kOpenAsioLibraryName);
    const std::string reg = dir.File(
        "test.reg",
        std::string(kRegHeader) + RegEntry("Fake", kFakeClsidText, kFakeModule) +
            RegEntry("Генератор сигналов (тест)", kGeneratorTestClsidText, kGeneratorModule));
    ConfigureRegistry(RegistryLocations{{reg}, dir.str() + "system", dir.str() + "windows"});
}

// A capture control over the test drivers (line 0 the fake, line 1 the
// generator) on a fresh store, view state and fake driver, driven through the
// window's driver section as the window drives it. Afterwards the control is
// gone, a recording left open is closed and the registry is the default
// again.
class CaptureControlFixture : public ::testing::Test {
  protected:
    explicit CaptureControlFixture(std::size_t queueCapacity = 4096) : queue(queueCapacity) {}

    void SetUp() override { MakeControl(CaptureCallbacks{}); }
    void TearDown() override {
        section.reset();
        control.reset();
        WavClose();
        SetRegistryLocations(DefaultRegistryLocations());
    }
    void MakeControl(const CaptureCallbacks& callbacks) {
        ResetCaptureStore();
        ResetViewState();
        fake::ResetFakeDriverState(FakeState());
        UseTestDrivers(dir);
        section.reset();
        control = std::make_unique<CaptureControl>(queue);
        section = std::make_unique<DriverSection>(form, host, *control, callbacks);
        section->FormCreate();
    }

    // Chooses a line of the driver list; its driver must open.
    void Open(int line) {
        form.DriverCombo.itemIndex = line;
        section->DriverComboChange();
        ASSERT_NE(control->AsioDriver(), nullptr);
    }
    void ClickASIO(bool down) {
        form.sbASIO.down = down;
        section->sbASIOClick();
    }
    // Takes the queue as the window does: every block message gives its
    // block back to the intake.
    std::vector<PostedMessage> Drain() {
        std::vector<PostedMessage> out;
        PostedMessage m;
        while (queue.Take(m)) {
            if (m.message == WM_BLOCK_READY) ReleaseBlock(m.lParam, m.sequence);
            out.push_back(m);
        }
        return out;
    }
    // Waits until `passes` more intake passes than `from` are done (a
    // driver's thread runs them); false on a generous timeout.
    static bool WaitPasses(uint32_t from, uint32_t passes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CaptureControl::PassCount() - from < passes) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    TempDir dir;
    FormModel form;
    RecordingHost host;
    MessageQueue queue;
    std::unique_ptr<CaptureControl> control;
    std::unique_ptr<DriverSection> section;
};

}  // namespace echolad::test
