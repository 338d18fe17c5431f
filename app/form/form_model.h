// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's controls as plain state: what each control shows
// (enabled, down, visible, caption, colour, position). Only the window's
// handlers (app/form) write this model; the Qt shell only mirrors it onto
// widgets after each event it dispatches. No Qt here, so the handlers run and
// are tested without a window.
//
// Threads: GUI thread only. No other thread reads it: what the intake must see
// (the fragment hold-off, the mute flags, the selected channel) is in
// shared_state/view_state.h.
//
// Colours are 0x00BBGGRR values, red in the low byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/form/window_menu.h"
#include "shared_state/channel_count.h"
#include "shared_state/scale_rates.h"

namespace echolad {

// The scope's level labels, LabelU1..LabelU7 above the centre line and
// LabelU1n..LabelU7n below it: multiples of 4096 over the gain.
inline constexpr int kScopeLevelCount = 7;

inline constexpr uint32_t kColourLabel = 0xCECBCE;   // the layout's label colour ("lit")
inline constexpr uint32_t kColourDimmed = 0x404040;  // a control without effect in this mode
inline constexpr uint32_t kColourGrey = 0x808080;    // buffer label at 512 frames
inline constexpr uint32_t kColourRed = 0x0000FF;

struct ControlState {
    bool visible = true;
    bool enabled = true;
};

struct SpeedButtonState : ControlState {
    bool down = false;
};

struct LabelState : ControlState {
    std::string caption;
    uint32_t colour = kColourLabel;
};

// A range bar holds its position within [min, max]. Setting a position goes
// through the form's SetBarPosition, which clamps and runs the change handler.
struct RangeBarState : ControlState {
    int32_t min = 0;
    int32_t max = 100;
    int32_t position = 0;
};

struct ComboState : ControlState {
    std::vector<std::string> items;
    int32_t itemIndex = -1;  // -1: no line selected
};

// A timer: the shell runs a timer of this interval while it is enabled and
// calls the form's handler when it fires.
struct TimerState {
    bool enabled = false;
    int32_t interval = 100;  // ms
};

struct MenuItemState {
    std::string caption;
    bool checked = false;
};

struct FormModel {
    // Upper area
    ControlState ImageSpectrum;
    std::array<ControlState, kScaleRateCount>
        ImageFrq;  // 8000, 16000, 22050, 32000, 44100, 48000, 96000
    ControlState ImageScopeLevel;
    std::array<LabelState, kScopeLevelCount> LabelU;   // LabelU1..LabelU7, above the centre line
    std::array<LabelState, kScopeLevelCount> LabelUn;  // LabelU1n..LabelU7n, below it
    ControlState PanelKvarel{false, true};
    SpeedButtonState sbReset;
    ControlState ImagePH1a{false, true};

    // Lower area
    std::array<ControlState, kChannelCount> PaintBox;  // phase views, hidden as laid out
    std::array<LabelState, kChannelCount> LabelA;      // level readouts
    ControlState ImageSpAmp{false, true};
    std::array<ControlState, kScaleRateCount> ImageK;  // 8K, 16K, 22K, 32K, 44K, 48K, 96K
    LabelState LabelSensor;
    RangeBarState SensorBar;
    SpeedButtonState sbX100;
    LabelState LabelMas;
    RangeBarState MasBar;
    LabelState LabelCenter;
    RangeBarState CenterBar;
    LabelState LabelWindow;
    SpeedButtonState sbSpectrum;
    SpeedButtonState sbPause;
    SpeedButtonState sbASIO;
    SpeedButtonState sbFrame;
    SpeedButtonState sbRecord;
    LabelState lblBufferSize;
    SpeedButtonState sbDriver;
    LabelState LabelSPR;
    ComboState DriverCombo;
    std::array<SpeedButtonState, kChannelCount> sbChannel;
    std::array<SpeedButtonState, kChannelCount> sbMute;
    SpeedButtonState sbChannelAll;
    SpeedButtonState sbDrawPhase;
    SpeedButtonState sbRealTime;
    SpeedButtonState sbClose;

    // Non-visual
    std::array<MenuItemState, kWindowMenuCount> WindowMenu;  // display order, last is N1
    TimerState ASIOTimer;
    TimerState WriteFrameTimer;
    // Runs from the window's first show: the driver's state and the losses
    // are looked at twice a second (the form's StatusTimerTimer), so that a
    // loss shows within a second.
    TimerState StatusTimer{false, 500};

    // What the window has to tell about the driver, capture and recording, a
    // few lines; "" when all is well. The shell adds it to the tooltips of the
    // driver area (sbASIO, sbDriver, DriverCombo and the two driver labels),
    // after each control's own line.
    std::string captureStatus;

    bool windowVisible = false;  // the main window has been shown

    FormModel();  // the start states of the layout
};

// What handlers need from the window beyond its controls. The Qt shell
// implements it; tests implement it with recorders. GUI thread only.
class FormHost {
  public:
    virtual ~FormHost() = default;
    // Let the window process its pending messages (drain the message queue).
    virtual void ProcessMessages() = 0;
    // An information box with a single OK button.
    virtual void ShowInformation(const std::string& text) = 0;
    // The standard error box with an error's text; the program goes on.
    virtual void ShowError(const std::string& text) = 0;
    // Ask the window to close, as its title bar's close button does; the
    // toolkit then runs the form's close query. Default: nothing (tests).
    virtual void CloseWindow() {}
    // One line about something that happened (a driver fault, losses, a
    // panel that failed): never a box, so that an unattended recording goes
    // on. Default: the line on stderr.
    virtual void LogEvent(const std::string& line);
};

}  // namespace echolad
