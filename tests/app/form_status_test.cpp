// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tells the user and how it stays usable when a driver
// misbehaves, through the window's handlers with the scripted fake driver:
// a control panel that runs beside the window, the driver's error text and
// losses in the status, a driver whose init fails, the mark of an automatic
// connect that never returned, and a bounded drain of the message queue.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/form/spectrum_form.h"
#include "capture/capture_control.h"
#include "capture/openasio_host.h"
#include "capture/store.h"
#include "drivers/fake/fake_driver.h"
#include "shared_state/view_state.h"
#include "tests/app/form_test_support.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;

// The fake's script and log live in the module the host library loads.
fake::FakeDriverState& FakeState() {
    static fake::FakeDriverState* state = [] {
        const std::string path =
            std::string(ECHOLAD_BINARY_DIR) + "/bin/drivers/echolad_fake_driver.so";
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto get = module != nullptr ? reinterpret_cast<EcholadFakeDriverStateFunction>(
                                           dlsym(module, ECHOLAD_FAKE_STATE_NAME))
                                     : nullptr;
        return get != nullptr ? get() : nullptr;
    }();
    return *state;
}

void SetText(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FormStatus : public test::FormFixture {
  protected:
    FormStatus() : FormFixture("form-status") {}
    static void SetUpTestSuite() { ASSERT_TRUE(LoadOpenAsio()) << "libopenasio.so not found"; }
    static void TearDownTestSuite() { FreeOpenAsio(); }

    void SetUp() override {
        ResetViewState();
        ResetCaptureStore();
        fake::ResetFakeDriverState(FakeState());
        UseRegistry("Fake", FormatGuid(fake::kFakeClsid), "echolad_fake_driver.so");
    }
    void TearDown() override {
        if (form) Close();
        fake::ResetFakeDriverState(FakeState());
        ResetCaptureStore();
        FormFixture::TearDown();
    }
    void SaveAutoConnect() {
        std::ofstream(settingsPath(), std::ios::binary)
            << "[Spectrum]\nASIO_Index=0\n[Settings]\nConnect=1\n";
    }
    fs::path Mark() const { return dir.path() / "Эхолад.ini.connecting"; }
    // The window's event loop until done() holds; false after 20 s.
    template <class Done>
    bool RunUntil(Done&& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            form->DrainMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // One deferred buffer through the queue, analysed by the window thread.
    void OneDeferredBuffer() {
        const uint64_t analysed = form->AnalysedBlocks();
        fake::FakeSwitch deferred;
        deferred.directProcess = 0;
        ASSERT_EQ(form->Capture().AsioDriver()->future(fake::kFakeSelectorSwitch, &deferred),
                  ASE_SUCCESS);
        ASSERT_TRUE(RunUntil([&] { return form->AnalysedBlocks() > analysed; }));
    }
    std::string Answer() const { return (dir.path() / "answer").string(); }
    // A panel program that waits for the answer file, then exits with status.
    void ScriptPanel(int status) {
        SetText(FakeState().script.panelCommand, sizeof FakeState().script.panelCommand,
                "while [ ! -e '" + Answer() + "' ]; do sleep 0.01; done; exit " +
                    std::to_string(status));
    }
};

// "Драйвер" starts the panel and returns: the window analyses blocks while it
// is open, takes its end from the queue, and says so when the panel failed.
TEST_F(FormStatus, ControlPanelRunsBesideTheWindow) {
    Start();
    form->DriverComboSelect(0);
    form->Click(Button::sbASIO);
    ASSERT_TRUE(form->Capture().DriverStarted());

    for (const int status : {0, 1, 3}) {
        SCOPED_TRACE(status);
        fs::remove(Answer());
        ScriptPanel(status);
        const int32_t ended = FakeState().log.panelsEnded.load();
        const int32_t panels = FakeState().log.controlPanel.load();
        form->Click(Button::sbDriver);
        ASSERT_TRUE(form->Capture().ControlPanelOpen());
        // Open: the window thread is free, blocks are analysed, the driver answers.
        OneDeferredBuffer();
        EXPECT_TRUE(form->Model().sbDriver.enabled);
        form->Click(Button::sbDriver);  // a second click keeps the one panel
        EXPECT_EQ(FakeState().log.controlPanel.load(), panels + 1);
        std::ofstream(Answer()).put('\n');
        ASSERT_TRUE(RunUntil([&] { return FakeState().log.panelsEnded.load() > ended; }));
        EXPECT_FALSE(form->Capture().ControlPanelOpen());
        EXPECT_EQ(FakeState().log.lastPanelStatus.load(), status);
        EXPECT_TRUE(form->Capture().DriverStarted());  // capture went on
    }
    // Accepted and cancelled panels say nothing; the failed one is told.
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_TRUE(Contains(host.events[0], "код 3")) << host.events[0];
    EXPECT_TRUE(Contains(form->Model().captureStatus, "код 3")) << form->Model().captureStatus;
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(host.informations.empty());

    // A panel still open when the driver goes: it is ended, nothing waits on it.
    fs::remove(Answer());
    ScriptPanel(0);
    form->Click(Button::sbDriver);
    ASSERT_TRUE(form->Capture().ControlPanelOpen());
    form->Click(Button::sbASIO);  // capture off
    form->DriverComboSelect(0);   // released and opened again
    EXPECT_FALSE(form->Capture().ControlPanelOpen());
    EXPECT_EQ(FakeState().log.lastPanelStatus.load(), 3);  // never reaped as an answer
}

// The driver's own words stand where its labels are and in the status; its
// losses since capture start are counted, told once a change, and start again
// from zero at the next start.
TEST_F(FormStatus, DriverErrorAndLossesReachTheWindow) {
    std::atomic<uint64_t> xruns{0}, overruns{0};
    FakeState().script.xruns = &xruns;
    FakeState().script.fifoOverruns = &overruns;
    SetText(FakeState().script.errorText, sizeof FakeState().script.errorText,
            "Сервер не отвечает");
    Start();
    form->DriverComboSelect(0);
    EXPECT_EQ(form->Model().LabelSPR.caption, "Сервер не отвечает");
    EXPECT_EQ(form->Model().LabelSPR.colour, kColourRed);
    EXPECT_TRUE(Contains(form->Model().captureStatus, "Сервер не отвечает"));
    ASSERT_EQ(host.events.size(), 1u);
    form->StatusTimerTimer();
    EXPECT_EQ(host.events.size(), 1u);  // told once

    SetText(FakeState().script.errorText, sizeof FakeState().script.errorText, "");
    form->StatusTimerTimer();
    EXPECT_EQ(form->Model().LabelSPR.caption, "Дискрет : 48000");
    EXPECT_NE(form->Model().LabelSPR.colour, kColourRed);
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_TRUE(Contains(host.events[1], "в порядке")) << host.events[1];

    xruns = 2;  // before this capture: not its losses
    form->Click(Button::sbASIO);
    ASSERT_TRUE(form->Capture().DriverStarted());
    form->StatusTimerTimer();
    EXPECT_FALSE(Contains(form->Model().captureStatus, "xrun"));
    EXPECT_EQ(form->Model().LabelSPR.caption, "Дискрет : 48000");
    EXPECT_NE(form->Model().LabelSPR.colour, kColourRed);
    xruns = 7;
    overruns = 1;
    form->StatusTimerTimer();
    EXPECT_TRUE(
        Contains(form->Model().captureStatus, "xrun 5, потеряно кадров 0, переполнений FIFO 1"))
        << form->Model().captureStatus;
    ASSERT_EQ(host.events.size(), 3u);
    EXPECT_TRUE(Contains(host.events[2], "xrun 5")) << host.events[2];
    // Where the user looks, without hovering: beside the rate, in red.
    EXPECT_EQ(form->Model().LabelSPR.caption, "Дискрет : 48000  xrun 6, \u22120");
    EXPECT_EQ(form->Model().LabelSPR.colour, kColourRed);
    form->StatusTimerTimer();
    EXPECT_EQ(host.events.size(), 3u);  // nothing new, nothing told
    // Frames the driver's positions passed over (a stalled graph) are lost
    // frames, told at the next look.
    SkippedFrames.fetch_add(1536);
    form->StatusTimerTimer();
    EXPECT_EQ(form->Model().LabelSPR.caption, "Дискрет : 48000  xrun 6, \u22121536");
    ASSERT_EQ(host.events.size(), 4u);
    EXPECT_TRUE(Contains(host.events[3], "потеряно кадров 1536")) << host.events[3];
    // A period delivered twice (the source's time came again) is told too.
    RepeatedFrames.fetch_add(512);
    form->StatusTimerTimer();
    EXPECT_EQ(form->Model().LabelSPR.caption, "Дискрет : 48000  xrun 6, \u22121536, +512");
    ASSERT_EQ(host.events.size(), 5u);
    EXPECT_TRUE(Contains(host.events[4], "повторено кадров 512")) << host.events[4];

    form->Click(Button::sbASIO);  // off, and on again: a new start, a new zero
    form->Click(Button::sbASIO);
    form->StatusTimerTimer();
    EXPECT_FALSE(Contains(form->Model().captureStatus, "С начала захвата"))
        << form->Model().captureStatus;
    EXPECT_EQ(form->Model().LabelSPR.caption, "Дискрет : 48000");
    EXPECT_NE(form->Model().LabelSPR.colour, kColourRed);
    EXPECT_TRUE(host.errors.empty());
    form->Click(Button::sbASIO);
    FakeState().script.xruns = nullptr;
    FakeState().script.fifoOverruns = nullptr;
}

// A saved driver whose init fails at the automatic connect: the driver list
// stays usable, sbASIO goes back up, and the driver's reason is shown.
TEST_F(FormStatus, AnInitThatFailsLeavesTheDriverListUsable) {
    SaveAutoConnect();
    FakeState().script.initResult = ASE_HWMalfunction;
    SetText(FakeState().script.errorText, sizeof FakeState().script.errorText,
            "Устройство не найдено");
    Start();
    ASSERT_TRUE(form->Model().ASIOTimer.enabled);
    form->ASIOTimerTimer();
    EXPECT_EQ(form->Capture().AsioDriver(), nullptr);
    EXPECT_TRUE(form->Model().DriverCombo.enabled);
    EXPECT_FALSE(form->Model().sbASIO.down);
    EXPECT_FALSE(form->Model().sbRecord.enabled);
    EXPECT_TRUE(Contains(form->Model().LabelSPR.caption, "Устройство не найдено"))
        << form->Model().LabelSPR.caption;
    ASSERT_FALSE(host.events.empty());
    EXPECT_TRUE(Contains(host.events[0], "«Fake» не открылся: Устройство не найдено"))
        << host.events[0];
    EXPECT_FALSE(fs::exists(Mark()));  // init returned
    EXPECT_TRUE(host.errors.empty());

    // The user picks the driver again once it works.
    FakeState().script.initResult = ASIOTrue;
    SetText(FakeState().script.errorText, sizeof FakeState().script.errorText, "");
    form->DriverComboSelect(0);
    EXPECT_TRUE(form->Model().sbASIO.enabled);
    EXPECT_EQ(form->Model().LabelSPR.caption, "Дискрет : 48000");
}

// The automatic connect is marked beside the settings while the driver opens;
// a start that finds the mark (the last connect never returned: a crash or a
// hang) opens nothing by itself, says why, and leaves the choice to the user.
TEST_F(FormStatus, AnAutomaticConnectThatNeverReturnedIsNotTriedAgain) {
    SaveAutoConnect();
    SetText(FakeState().script.initProbe, sizeof FakeState().script.initProbe, Mark().string());
    Start();
    form->ASIOTimerTimer();
    EXPECT_EQ(FakeState().log.initSawProbe.load(), 1);  // marked during init
    EXPECT_TRUE(form->Capture().DriverStarted());
    EXPECT_FALSE(fs::exists(Mark()));  // and cleared after
    Close();

    // As a crash inside the driver leaves it.
    std::ofstream(Mark()) << "Fake\n";
    const int32_t created = FakeState().log.created.load();
    Start();
    form->ASIOTimerTimer();
    EXPECT_EQ(FakeState().log.created.load(), created);  // not even made
    EXPECT_EQ(form->Capture().AsioDriver(), nullptr);
    EXPECT_EQ(form->Model().DriverCombo.itemIndex, -1);
    EXPECT_TRUE(form->Model().DriverCombo.enabled);
    EXPECT_FALSE(form->Model().sbASIO.down);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_TRUE(Contains(host.events[0], "«Fake»")) << host.events[0];
    EXPECT_TRUE(Contains(form->Model().captureStatus, "«Fake»"));
    EXPECT_FALSE(fs::exists(Mark()));
    EXPECT_TRUE(host.errors.empty());
    // The user's own choice works as ever.
    form->DriverComboSelect(0);
    form->Click(Button::sbASIO);
    EXPECT_TRUE(form->Capture().DriverStarted());
}

// A driver that posts faster than the window drains must not keep the event
// loop from running: one drain takes a bounded number of messages and leaves
// the wake-up readable for the rest.
TEST_F(FormStatus, ADrainIsBoundedAndWakesForTheRest) {
    Start();
    constexpr uint32_t kUnknownMessage = 0x0B00;
    constexpr int kPosted = 3 * TSpectrumForm::kMaxDrainedMessages + 10;
    for (int i = 0; i < kPosted; ++i) ASSERT_TRUE(form->Queue().Post(kUnknownMessage, 0, 0));
    int drains = 0;
    pollfd wake{form->Queue().WakeFd(), POLLIN, 0};
    while (poll(&wake, 1, 0) == 1) {
        form->DrainMessages();
        ++drains;
        ASSERT_LE(drains, 10);
    }
    EXPECT_EQ(drains, 4);
    PostedMessage left;
    EXPECT_FALSE(form->Queue().Take(left));
}

}  // namespace
}  // namespace echolad
