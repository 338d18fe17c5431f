// SPDX-License-Identifier: GPL-3.0-or-later
// The control panel's handlers on a shown window without a driver: labels
// and their colours, range bars with their right-click resets, the x100
// multiplier, scales by rate and view mode, radio groups, mute flags.
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/form/spectrum_form.h"
#include "capture/store.h"
#include "dsp/windows.h"
#include "shared_state/view_state.h"
#include "tests/app/form_test_support.h"

namespace echolad {
namespace {

class FormHandlers : public test::FormFixture {
  protected:
    FormHandlers() : FormFixture("form-handlers") {}
    void SetUp() override { Start(); }

    FormModel& model() { return form->Model(); }
    std::string upper(int k) { return model().LabelU[k - 1].caption; }
    std::string lower(int k) { return model().LabelUn[k - 1].caption; }
};

TEST_F(FormHandlers, StartStateWithoutSettings) {
    EXPECT_EQ(model().LabelSensor.caption, "Усиление 1.00");
    EXPECT_EQ(model().LabelMas.caption, "Интерполяция 1:1.00");
    EXPECT_EQ(model().LabelCenter.caption, "Смещение 0");
    EXPECT_EQ(model().LabelWindow.caption, "Окно Хемминга");
    EXPECT_TRUE(model().WindowMenu[pmHamming].checked);
    EXPECT_TRUE(model().sbSpectrum.down);
    EXPECT_TRUE(model().sbChannelAll.down);
    EXPECT_TRUE(model().sbDrawPhase.down);
    EXPECT_FALSE(model().PanelKvarel.visible);
    EXPECT_TRUE(model().ASIOTimer.enabled);
    // 8 kHz scales, scope level hidden, scope captions dimmed.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(model().ImageFrq[i].visible, i == 0) << i;
        EXPECT_EQ(model().ImageK[i].visible, i == 0) << i;
        EXPECT_FALSE(model().LabelU[i].visible);
        EXPECT_FALSE(model().LabelUn[i].visible);
    }
    EXPECT_FALSE(model().ImageScopeLevel.visible);
    EXPECT_EQ(model().LabelMas.colour, kColourDimmed);
    EXPECT_EQ(model().LabelCenter.colour, kColourDimmed);
    for (const auto& view : model().PaintBox) EXPECT_FALSE(view.visible);
    EXPECT_FALSE(model().ImageSpAmp.visible);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "ЗАПИСИ"));
    EXPECT_EQ(RecordsDir, dir.str() + "ЗАПИСИ/");
    EXPECT_TRUE(host.errors.empty());
}

struct GainRow {
    const char* name;
    int32_t bar;
    bool x100;
    const char* gain;
    const char* u1;
    const char* u3;
    const char* u7n;
};

class GainLabels : public FormHandlers, public ::testing::WithParamInterface<GainRow> {};

TEST_P(GainLabels, GainAndLevelCaptions) {
    const GainRow& row = GetParam();
    if (row.x100) form->Click(Button::sbX100);
    form->SetBarPosition(Bar::SensorBar, row.bar);
    EXPECT_EQ(model().LabelSensor.caption, std::string("Усиление ") + row.gain);
    EXPECT_EQ(upper(1), row.u1);
    EXPECT_EQ(upper(3), row.u3);
    EXPECT_EQ(lower(7), row.u7n);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GainLabels,
    ::testing::Values(GainRow{"unity", 100, false, "1.00", "4096", "12288", "-28672"},
                      GainRow{"three", 300, false, "3.00", "1365", "4096", "-9557"},
                      GainRow{"bar250", 250, false, "2.50", "1638", "4915", "-11468"},
                      GainRow{"bar250x100", 250, true, "250.00", "16.4", "49.2", "-114.7"},
                      GainRow{"fiftyAtTop", 5000, false, "50.00", "81", "245", "-573"},
                      GainRow{"fiftyX100", 50, true, "50.00", "81", "245", "-573"},
                      GainRow{"hundredX100", 100, true, "100.00", "41.0", "122.9", "-286.7"},
                      GainRow{"smallest", 1, false, "0.01", "409600", "1228800", "-2867200"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FormHandlers, X100TogglesBetweenIntegerAndDecimalLabels) {
    form->SetBarPosition(Bar::SensorBar, 250);
    form->Click(Button::sbX100);
    EXPECT_FLOAT_EQ(Gain, 250.0f);
    EXPECT_EQ(upper(2), "32.8");
    form->Click(Button::sbX100);
    EXPECT_FLOAT_EQ(Gain, 2.5f);
    EXPECT_EQ(upper(1), "1638");
    EXPECT_EQ(upper(2), "3276");
}

TEST_F(FormHandlers, RightClickResets) {
    // Gain bar, x100 up: position 100, Gain 1.
    form->SetBarPosition(Bar::SensorBar, 777);
    form->BarMouseDown(Bar::SensorBar, MouseButton::Right);
    EXPECT_EQ(model().SensorBar.position, 100);
    EXPECT_EQ(model().LabelSensor.caption, "Усиление 1.00");
    // x100 down: position 1, Gain 1 again.
    form->Click(Button::sbX100);
    form->SetBarPosition(Bar::SensorBar, 777);
    form->BarMouseDown(Bar::SensorBar, MouseButton::Right);
    EXPECT_EQ(model().SensorBar.position, 1);
    EXPECT_FLOAT_EQ(Gain, 1.0f);
    EXPECT_EQ(model().LabelSensor.caption, "Усиление 1.00");
    // A left press only takes the focus.
    form->SetBarPosition(Bar::SensorBar, 333);
    form->BarMouseDown(Bar::SensorBar, MouseButton::Left);
    EXPECT_EQ(model().SensorBar.position, 333);

    form->SetBarPosition(Bar::MasBar, 40);
    form->BarMouseDown(Bar::MasBar, MouseButton::Right);
    EXPECT_EQ(model().MasBar.position, 4);
    EXPECT_EQ(ScopeMas, 4);
    EXPECT_EQ(form->FocusedBar(), Bar::MasBar);
    EXPECT_EQ(model().LabelMas.caption, "Интерполяция 1:1.00");

    form->SetBarPosition(Bar::CenterBar, -321);
    EXPECT_EQ(model().LabelCenter.caption, "Смещение -321");
    form->BarMouseDown(Bar::CenterBar, MouseButton::Right);
    EXPECT_EQ(model().CenterBar.position, 0);
    EXPECT_EQ(ScopeShift, 0);
    EXPECT_EQ(model().LabelCenter.caption, "Смещение 0");
}

TEST_F(FormHandlers, BarsClampAndCopyTheirPosition) {
    form->SetBarPosition(Bar::MasBar, 200);
    EXPECT_EQ(model().MasBar.position, 80);
    EXPECT_EQ(ScopeMas, 80);
    EXPECT_EQ(model().LabelMas.caption, "Интерполяция 1:20.00");
    form->SetBarPosition(Bar::MasBar, 6);
    EXPECT_EQ(model().LabelMas.caption, "Интерполяция 1:1.50");
    form->SetBarPosition(Bar::CenterBar, -900);
    EXPECT_EQ(ScopeShift, -500);
    form->SetBarPosition(Bar::SensorBar, 9999);
    EXPECT_EQ(model().SensorBar.position, 5000);
    EXPECT_FLOAT_EQ(Gain, 50.0f);
    // An unchanged position runs no change handler.
    model().LabelCenter.colour = kColourLabel;
    form->SetBarPosition(Bar::MasBar, 6);
    EXPECT_EQ(model().LabelCenter.colour, kColourLabel);
    form->SetBarPosition(Bar::MasBar, 7);
    EXPECT_EQ(model().LabelCenter.colour, kColourDimmed);  // spectrum view: dimmed
}

TEST_F(FormHandlers, ScopeCaptionColoursFollowModeAndInterpolation) {
    form->SetBarPosition(Bar::MasBar, 20);
    EXPECT_EQ(model().LabelCenter.colour, kColourDimmed);  // spectrum view
    form->SetBarPosition(Bar::MasBar, 4);
    form->Click(Button::sbSpectrum);  // to the scope view
    EXPECT_EQ(SpectrumMode, 0);
    EXPECT_EQ(model().LabelMas.colour, kColourLabel);
    EXPECT_EQ(model().LabelCenter.colour, kColourDimmed);
    form->SetBarPosition(Bar::MasBar, 8);
    EXPECT_EQ(model().LabelCenter.colour, kColourLabel);
    form->SetBarPosition(Bar::MasBar, 4);
    EXPECT_EQ(model().LabelCenter.colour, kColourDimmed);
    // Level scale and labels belong to the scope view.
    EXPECT_TRUE(model().ImageScopeLevel.visible);
    for (const auto& label : model().LabelU) EXPECT_TRUE(label.visible);
    for (const auto& scale : model().ImageFrq) EXPECT_FALSE(scale.visible);
    EXPECT_TRUE(model().ImageK[0].visible);
}

TEST_F(FormHandlers, ScalesByRate) {
    const int32_t rates[7] = {8000, 16000, 22050, 32000, 44100, 48000, 96000};
    for (int r = 0; r < 7; ++r) {
        form->ShowScales(rates[r]);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(model().ImageFrq[i].visible, i == r) << rates[r];
            EXPECT_EQ(model().ImageK[i].visible, i == r) << rates[r];
        }
    }
    form->ShowScales(11025);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(model().ImageFrq[i].visible);
        EXPECT_FALSE(model().ImageK[i].visible);
    }
}

TEST(FormBeforeShow, ShowScalesChangesNothing) {
    ResetViewState();
    test::RecordingHost host;
    TSpectrumForm form(host, "/nonexistent", ScreenSize{});
    form.FormCreate();
    form.ShowScales(48000);
    EXPECT_TRUE(form.Model().ImageFrq[5].visible);  // all visible as laid out
    EXPECT_FALSE(form.Model().ImageK[5].visible);
    EXPECT_TRUE(form.Model().ImageK[1].visible);
}

TEST_F(FormHandlers, MuteFlagsFollowTheButtons) {
    form->Click(Button::sbMute3);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(MuteFlags[c].load(), c == 2 ? 1 : 0) << c;
    form->Click(Button::sbMute8);
    form->Click(Button::sbMute3);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(MuteFlags[c].load(), c == 7 ? 1 : 0) << c;
}

TEST_F(FormHandlers, ChannelButtonsAreOneRadioGroup) {
    form->Click(Button::sbChannel3);
    EXPECT_EQ(SelectedChannel.load(), 3);
    form->Click(Button::sbChannel3);  // pressing the down button keeps it down
    EXPECT_TRUE(model().sbChannel[2].down);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(model().sbChannel[k].down, k == 2);
    EXPECT_FALSE(model().sbChannelAll.down);
    form->Click(Button::sbChannelAll);
    EXPECT_EQ(SelectedChannel.load(), kAllChannels);
    EXPECT_FALSE(model().sbChannel[2].down);
    // A disabled button does nothing.
    model().sbChannel[4].enabled = false;
    form->Click(Button::sbChannel5);
    EXPECT_EQ(SelectedChannel.load(), kAllChannels);
}

TEST_F(FormHandlers, WindowMenuIsOneRadioGroupAndTheLastItemDoesNothing) {
    form->WindowMenuClick(pmHann);
    EXPECT_EQ(WindowKind, 5);
    EXPECT_EQ(model().LabelWindow.caption, "Окно Ханна");
    EXPECT_FLOAT_EQ(AnalysisWindow[0], 0.0f);  // the table is rebuilt for the kind
    EXPECT_FLOAT_EQ(AnalysisWindow[512], 1.0f);
    form->WindowMenuClick(mnuNoWindow);
    EXPECT_FLOAT_EQ(AnalysisWindow[0], 1.0f);
    form->WindowMenuClick(pmHann);
    form->WindowMenuClick(pmSinusWindow);
    EXPECT_EQ(WindowKind, 9);
    EXPECT_EQ(model().LabelWindow.caption, "Синусоидальное окно");
    form->WindowMenuClick(N1);
    EXPECT_EQ(WindowKind, 9);
    EXPECT_EQ(model().LabelWindow.caption, "Синусоидальное окно");
    for (int i = 0; i < kWindowMenuCount; ++i)
        EXPECT_EQ(model().WindowMenu[i].checked, i == pmSinusWindow);
    form->SelectWindow(pmTriangular);
    EXPECT_EQ(WindowKind, 3);
}

TEST_F(FormHandlers, BuildWindowTableSetsTableAndCaptionOnlyForValidKinds) {
    AnalysisWindow.fill(0.0f);
    const std::string before = model().LabelWindow.caption;
    form->BuildWindowTable(static_cast<WindowFunction>(12));
    EXPECT_EQ(model().LabelWindow.caption, before);
    for (float v : AnalysisWindow) ASSERT_EQ(v, 0.0f);  // never built: still all zeros

    form->BuildWindowTable(WindowFunction::Hann);
    EXPECT_EQ(model().LabelWindow.caption, "Окно Ханна");
    const auto hann = AnalysisWindow;
    for (uint8_t bad : {10, 12, 255}) {
        form->BuildWindowTable(static_cast<WindowFunction>(bad));
        EXPECT_EQ(WindowCaption(static_cast<WindowFunction>(bad)), nullptr);
        EXPECT_EQ(model().LabelWindow.caption, "Окно Ханна") << +bad;
        EXPECT_EQ(AnalysisWindow, hann) << "kind " << +bad << " changed the table";
    }

    const char* labels[] = {"Прямоугольное окно", "Окно Гаусса",   "Окно Хемминга",
                            "Треугольное окно",   "Окно Ланцоша",  "Окно Ханна",
                            "Окно Блэкмана",      "Окно Натталла", "Окно с плоской вершиной",
                            "Синусоидальное окно"};
    for (uint8_t kind = 0; kind < kWindowKindCount; ++kind) {
        EXPECT_STREQ(WindowCaption(static_cast<WindowFunction>(kind)), labels[kind]);
    }
}

TEST_F(FormHandlers, PhaseSwitchHidesTheDialsAndPaintBoxesPickTheReference) {
    for (auto& view : model().PaintBox) view.visible = true;
    form->PaintBoxClick(5);
    EXPECT_EQ(MasterPhase, 5);
    form->Click(Button::sbDrawPhase);
    EXPECT_EQ(DrawPhase, 0);
    for (const auto& view : model().PaintBox) EXPECT_FALSE(view.visible);
    form->Click(Button::sbDrawPhase);
    EXPECT_EQ(DrawPhase, 1);
}

TEST_F(FormHandlers, RealTimeButtonShowsTheClockPanelAndResetsTheCounters) {
    AsioTickCounter = 5 * 1024;
    form->Click(Button::sbRealTime);
    EXPECT_TRUE(model().PanelKvarel.visible);
    EXPECT_EQ(RealTime, 1);
    EXPECT_EQ(AsioTickCounter.load(), 0);
    EXPECT_EQ(TimerTickCounter, 98304);
    form->Click(Button::sbRealTime);
    EXPECT_FALSE(model().PanelKvarel.visible);
    EXPECT_EQ(RealTime, 0);
}

TEST_F(FormHandlers, CloseButtonAsksTheWindowToClose) {
    form->Click(Button::sbClose);
    EXPECT_EQ(host.closeRequests, 1);
}

TEST_F(FormHandlers, NumbersIgnoreTheUserLocale) {
    const char* locales[] = {"ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"};
    const char* chosen = nullptr;
    for (const char* name : locales) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 2.5);
    EXPECT_STREQ(probe, "2,50") << chosen;  // the locale does use a comma
    form->Click(Button::sbX100);
    form->SetBarPosition(Bar::SensorBar, 250);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(model().LabelSensor.caption, "Усиление 250.00");
    EXPECT_EQ(upper(1), "16.4");
}

struct PlacementRow {
    const char* name;
    int32_t left;
    int32_t top;
    bool centred;
};

class Placement : public ::testing::TestWithParam<PlacementRow> {};

TEST_P(Placement, Rule) {
    const PlacementRow& row = GetParam();
    const WindowRect rect{row.left, row.top, 1069, 832};
    EXPECT_EQ(TSpectrumForm::NeedsCentring(rect, ScreenSize{1920, 1080}), row.centred);
}

// 1080 - 832 = 248 is the lowest top edge kept; 1920 - 1069 = 851 the
// rightmost left edge: the whole window stays on the screen.
INSTANTIATE_TEST_SUITE_P(Table, Placement,
                         ::testing::Values(PlacementRow{"defaults", 100, 100, false},
                                           PlacementRow{"topMinusOne", 100, -1, true},
                                           PlacementRow{"leftEdge", 0, 100, false},
                                           PlacementRow{"leftMinusOne", -1, 100, true},
                                           PlacementRow{"bottomEdge", 100, 248, false},
                                           PlacementRow{"onePixelLower", 100, 249, true},
                                           PlacementRow{"rightEdge", 851, 0, false},
                                           PlacementRow{"pastRightEdge", 852, 0, true}),
                         [](const auto& row) { return std::string(row.param.name); });

struct ScreensRow {
    const char* name;
    WindowRect saved;  // the stored place with the whole layout's outer size
    std::vector<ScreenSize> screens;
    WindowRect placed;
    int32_t scrollBar = 0;
};

class PlaceOnScreens : public ::testing::TestWithParam<ScreensRow> {};

// A window larger than a screen's area is cut to it (the layout scrolls in
// the smaller client area), and the cut window must lie whole on one screen.
TEST_P(PlaceOnScreens, WholeOnAScreen) {
    const ScreensRow& row = GetParam();
    const WindowRect r = TSpectrumForm::PlaceOnScreens(row.saved, row.screens, row.scrollBar);
    EXPECT_EQ(r.Left, row.placed.Left);
    EXPECT_EQ(r.Top, row.placed.Top);
    EXPECT_EQ(r.Width, row.placed.Width);
    EXPECT_EQ(r.Height, row.placed.Height);
}

const ScreenSize kFullHd{1920, 1080};
const ScreenSize kRightOfIt{1280, 1024, 1920, 0};

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceOnScreens,
    ::testing::Values(
        ScreensRow{
            "onTheSecondScreen", {2000, 0, 1071, 853}, {kFullHd, kRightOfIt}, {2000, 0, 1071, 853}},
        ScreensRow{"acrossBothScreens",
                   {1500, 0, 1071, 853},
                   {kFullHd, kRightOfIt},
                   {424, 113, 1071, 853}},
        ScreensRow{"farOffEveryScreen",
                   {-900000, 900000, 1071, 853},
                   {kFullHd, kRightOfIt},
                   {424, 113, 1071, 853}},
        // A laptop: 1366 x 768 less a 28-pixel panel at the top.
        ScreensRow{
            "laptopKeepsItsCorner", {0, 28, 1071, 853}, {{1366, 740, 0, 28}}, {0, 28, 1071, 740}},
        ScreensRow{
            "laptopUnderThePanel", {0, 0, 1071, 853}, {{1366, 740, 0, 28}}, {147, 28, 1071, 740}},
        ScreensRow{"smallerThanVga", {50, 50, 1069, 832}, {{600, 400}}, {0, 0, 600, 400}},
        ScreensRow{"tallNarrow", {0, 500, 1069, 832}, {{800, 1280}}, {0, 224, 800, 832}},
        // Cut in one direction: room for the one scroll bar in the other.
        ScreensRow{"lowGainsABar", {0, 0, 1071, 853}, {{1366, 768}}, {0, 0, 1085, 768}, 14},
        ScreensRow{"narrowGainsABar", {0, 0, 1071, 853}, {{1000, 1080}}, {0, 0, 1000, 867}, 14},
        ScreensRow{"noRoomForTheBar", {0, 0, 1071, 853}, {{1080, 768}}, {0, 0, 1080, 768}, 14},
        ScreensRow{"bothCutNoBar", {0, 0, 1071, 853}, {{1024, 600}}, {0, 0, 1024, 600}, 14}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace echolad
