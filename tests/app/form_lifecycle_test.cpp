// SPDX-License-Identifier: GPL-3.0-or-later
// The window's life without a driver: first start without a settings file,
// the settings read at show and written at close, the placement rule applied
// to stored places, and a settings file that cannot be written.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/form/spectrum_form.h"
#include "app/state/settings_file.h"
#include "capture/store.h"
#include "display/sync_clock.h"
#include "display/timer_counter.h"
#include "platform/monotonic_clock.h"
#include "shared_state/view_state.h"
#include "tests/app/form_test_support.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;
using test::ReadText;

class FormLifecycle : public test::FormFixture {
  protected:
    FormLifecycle() : FormFixture("form-lifecycle") {}
    void SetUp() override { ResetViewState(); }

    void WriteSettingsFile(const std::string& text) {
        std::ofstream(settingsPath(), std::ios::binary) << text;
    }
};

TEST_F(FormLifecycle, FirstStartWithoutSettingsThenCloseWritesAllKeys) {
    Start();
    EXPECT_EQ(form->Placement().Left, 100);
    EXPECT_EQ(form->Placement().Top, 100);
    EXPECT_EQ(SelectedChannel.load(), kAllChannels);
    EXPECT_EQ(WindowKind, 2);
    EXPECT_FLOAT_EQ(Gain, 1.0f);
    EXPECT_EQ(form->Model().SensorBar.position, 100);
    EXPECT_EQ(DrawPhase, 1);
    EXPECT_TRUE(form->Model().ASIOTimer.enabled);
    // The sync clock's timer counter runs from the showing on, computed from
    // the clock: 5 ms on it has moved by 5 steps.
    const int64_t now = MonotonicNanos();
    const int32_t counted = ReadTimerTickCounter(now);
    EXPECT_EQ(ReadTimerTickCounter(now + 5000000),
              TimerCounterAfter(counted, TimerStep(SampleRate), TimerTickModulus, 5));
    // The one-shot connection selects nothing and opens nothing.
    form->ASIOTimerTimer();
    EXPECT_FALSE(form->Model().ASIOTimer.enabled);
    EXPECT_EQ(form->Model().DriverCombo.itemIndex, -1);
    EXPECT_FALSE(form->Model().sbASIO.enabled);
    EXPECT_FALSE(form->Model().sbDriver.enabled);
    EXPECT_FALSE(fs::exists(settingsPath()));  // nothing is written before the close
    Close();
    const int32_t stopped = ReadTimerTickCounter(MonotonicNanos());
    EXPECT_EQ(ReadTimerTickCounter(MonotonicNanos() + 1000000000), stopped)
        << "runs after the close";
    EXPECT_EQ(ClosingFlag.load(), 1);
    EXPECT_TRUE(host.errors.empty());

    const std::string text = ReadText(settingsPath());
    const char* keys[] = {"[Spectrum]", "ASIO_Index=-1",  "SpChannel=9",      "SpectrSensor=100",
                          "ScopeMas=4", "ScopeShift=0",   "MasterPhase=1",    "DrawPhase=1",
                          "RealTime=0", "[Place]",        "SpectrumLeft=100", "SpectrumTop=100",
                          "[Settings]", "FFTWindowNum=2", "Connect=0"};
    std::size_t at = 0;
    for (const char* key : keys) {
        const std::size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in order, in\n" << text;
        at = found;
    }
}

TEST_F(FormLifecycle, StoredValuesComeBackAndX100DoesNot) {
    Start();
    form->Click(Button::sbChannel3);
    form->Click(Button::sbX100);
    form->SetBarPosition(Bar::SensorBar, 250);
    form->SetBarPosition(Bar::MasBar, 40);
    form->SetBarPosition(Bar::CenterBar, -77);
    form->WindowMenuClick(pmBlackman);
    form->Click(Button::sbRealTime);
    form->Click(Button::sbDrawPhase);
    form->WindowMoved(300, 200);
    Close();

    Start();
    EXPECT_EQ(SelectedChannel.load(), 3);
    EXPECT_TRUE(form->Model().sbChannel[2].down);
    EXPECT_FALSE(form->Model().sbChannelAll.down);
    EXPECT_FALSE(form->Model().sbX100.down);
    EXPECT_FLOAT_EQ(Gain, 2.5f);
    EXPECT_EQ(form->Model().LabelSensor.caption, "Усиление 2.50");
    EXPECT_EQ(form->Model().MasBar.position, 40);
    EXPECT_EQ(ScopeMas, 40);
    EXPECT_EQ(form->Model().CenterBar.position, -77);
    EXPECT_EQ(form->Model().LabelCenter.caption, "Смещение -77");
    EXPECT_EQ(WindowKind, 6);
    EXPECT_TRUE(form->Model().WindowMenu[pmBlackman].checked);
    EXPECT_FALSE(form->Model().WindowMenu[pmHamming].checked);
    EXPECT_EQ(form->Model().LabelWindow.caption, "Окно Блэкмана");
    EXPECT_TRUE(form->Model().sbRealTime.down);
    EXPECT_TRUE(form->Model().PanelKvarel.visible);
    EXPECT_FALSE(form->Model().sbDrawPhase.down);
    EXPECT_EQ(form->Placement().Left, 300);
    EXPECT_EQ(form->Placement().Top, 200);
    EXPECT_TRUE(form->Model().sbSpectrum.down);  // the spectrum view at every start
}

TEST_F(FormLifecycle, OutOfRangeValuesAreBroughtIntoRange) {
    WriteSettingsFile(
        "[Spectrum]\nSpChannel=265\nScopeMas=200\nSpectrSensor=9999\nScopeShift=-900\n"
        "DrawPhase=5\n[Settings]\nFFTWindowNum=0x10\n");
    Start();
    EXPECT_EQ(SelectedChannel.load(), kAllChannels);
    EXPECT_EQ(form->Model().MasBar.position, 80);
    EXPECT_EQ(form->Model().CenterBar.position, -500);
    EXPECT_EQ(form->Model().SensorBar.position, 5000);
    EXPECT_FLOAT_EQ(Gain, 50.0f);
    EXPECT_TRUE(form->Model().sbDrawPhase.down);
    EXPECT_EQ(WindowKind, 2);  // above 9: the default
    EXPECT_TRUE(form->Model().WindowMenu[pmHamming].checked);
    Close();
    const std::string text = ReadText(settingsPath());
    EXPECT_NE(text.find("ScopeMas=80"), std::string::npos);
    EXPECT_NE(text.find("SpectrSensor=5000"), std::string::npos);
    EXPECT_NE(text.find("DrawPhase=1"), std::string::npos);
}

struct PlaceRow {
    const char* name;
    int32_t left;
    int32_t top;
    int32_t expectedLeft;
    int32_t expectedTop;
};

class StoredPlace : public FormLifecycle, public ::testing::WithParamInterface<PlaceRow> {};

// Screen 1920 x 1080, window 1069 x 832: the centre is (425, 124); the lowest
// kept top edge is 1080 - 832 = 248, the rightmost left edge 1920 - 1069 = 851.
TEST_P(StoredPlace, PlacementRule) {
    const PlaceRow& row = GetParam();
    WriteSettingsFile("[Place]\nSpectrumLeft=" + std::to_string(row.left) +
                      "\nSpectrumTop=" + std::to_string(row.top) + "\n");
    Start();
    EXPECT_EQ(form->Placement().Left, row.expectedLeft);
    EXPECT_EQ(form->Placement().Top, row.expectedTop);
}

INSTANTIATE_TEST_SUITE_P(Table, StoredPlace,
                         ::testing::Values(PlaceRow{"topMinusOne", 100, -1, 425, 124},
                                           PlaceRow{"leftEdge", 0, 100, 0, 100},
                                           PlaceRow{"leftMinusOne", -1, 100, 425, 124},
                                           PlaceRow{"bottomEdge", 100, 248, 100, 248},
                                           PlaceRow{"onePixelLower", 100, 249, 425, 124},
                                           PlaceRow{"farOff", -2000000000, 2000000000, 425, 124}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(FormLifecycle, ASavedDriverIndexBeyondTheListArmsNothing) {
    Start();
    const int32_t drivers = static_cast<int32_t>(form->Model().DriverCombo.items.size());
    Close();
    WriteSettingsFile("[Spectrum]\nASIO_Index=" + std::to_string(drivers) + "\n");
    Start();
    EXPECT_FALSE(form->Model().ASIOTimer.enabled);
    Close();
    EXPECT_NE(ReadText(settingsPath()).find("ASIO_Index=-1"), std::string::npos);
}

TEST_F(FormLifecycle, SettingsThatCannotBeWrittenAreReportedOnceAndTheWindowCloses) {
    fs::create_directory(settingsPath());  // a directory where the file should be
    Start();
    // The start reads the defaults and says why, in the status and on
    // stderr, never in a box.
    EXPECT_TRUE(host.errors.empty());
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_NE(host.events[0].find("не обычный файл"), std::string::npos) << host.events[0];
    EXPECT_NE(form->Model().captureStatus.find("не обычный файл"), std::string::npos);
    Close();
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("Unable to write to"), std::string::npos) << host.errors[0];
}

}  // namespace
}  // namespace echolad
