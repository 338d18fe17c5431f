// SPDX-License-Identifier: GPL-3.0-or-later
// TSpectrumForm: the main window's logic without a widget toolkit. It owns the
// control model (app/form/form_model.h), the message queue that stands for the
// window handle, the off-screen bitmaps, the LED bars, the settings file, the
// driver control and the block analysis, and it carries every handler of the
// window. The Qt shell only forwards input events to the entry points below,
// mirrors Model() onto its widgets after each, and shows the images on a
// clock of its own; every decision is made here.
//
// Protocol with the shell:
//   - the constructor loads the driver host library (libopenasio.so) unless
//     it is loaded already, and the destructor frees what it loaded;
//   - construct once, hand over the artwork (SetArtwork) before FormCreate()
//     (the views made there draw with it), then FormShow() when the window
//     first becomes visible, then move the window to Placement();
//   - a click on a speed button: Click(Button); the face behaviour (toggle,
//     radio group, push) is applied here, then the handler runs; a click on a
//     disabled button does nothing;
//   - a range bar dragged or clicked: SetBarPosition(bar, position); a mouse
//     press on a bar: BarMouseDown(bar, button) (before any drag);
//   - a window-menu item chosen: WindowMenuClick(index in display order);
//   - a line chosen in DriverCombo: DriverComboSelect(index);
//   - a phase view clicked: PaintBoxClick(channel 1..8);
//   - the window moved by the user: WindowMoved(left, top);
//   - the queue's wake-up fd readable: DrainMessages();
//   - Model().ASIOTimer / Model().WriteFrameTimer / Model().StatusTimer
//     enabled: run a QTimer of that interval and call ASIOTimerTimer() /
//     WriteFrameTimerTimer() / StatusTimerTimer() when it fires (ASIOTimer is
//     one shot: the handler disables it);
//   - Model().captureStatus: a line or a few under the own tooltip of the
//     driver area's controls (sbASIO, sbDriver, DriverCombo, lblBufferSize,
//     LabelSPR); FormHost::LogEvent: one line per event (stderr);
//   - a close request (title bar, system menu, FormHost::CloseWindow from
//     sbCloseClick): FormCloseQuery(), then close when it returns true.
//   After every entry point the shell re-reads Model(). It presents the
//   images on a clock (a few tens of times a second; each present first
//   drains the queue) and when the window is exposed again, showing each
//   image whose revision changed.
//
// Threads: every member function runs on the GUI thread only, unless its
// comment says otherwise. The driver's thread never calls into this class; it
// reaches the shared state of shared_state/view_state.h and capture/store.h
// and posts to Queue().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/form/form_model.h"
#include "app/form/window_menu.h"
#include "dsp/windows.h"
#include "platform/bitmap.h"
#include "platform/message_queue.h"
#include "shared_state/view_state.h"

namespace echolad {

class TG32_ProgressBar;  // controls/: the LED level bar
struct StoredSettings;   // app/state/settings_file.h: the settings as read
class CaptureControl;    // capture/capture_control.h: driver and capture engine, intake

// A screen's available area (the screen less its panels and docks) in
// screen pixels, for the placement rule.
struct ScreenSize {
    int32_t width = 1920;
    int32_t height = 1080;
    int32_t left = 0;
    int32_t top = 0;
};

// The window's outer rectangle in screen pixels.
struct WindowRect {
    int32_t Left = 100;
    int32_t Top = 100;
    int32_t Width = 1069;  // client 1069 x 832 plus the frame the shell reports
    int32_t Height = 832;
};

// Fixed client size of the main window.
inline constexpr int32_t kFormClientWidth = 1069;
inline constexpr int32_t kFormClientHeight = 832;

// The speed buttons of the window.
enum class Button : uint8_t {
    sbASIO,
    sbFrame,
    sbRecord,
    sbDriver,
    sbX100,
    sbSpectrum,
    sbPause,
    sbChannel1,
    sbChannel2,
    sbChannel3,
    sbChannel4,
    sbChannel5,
    sbChannel6,
    sbChannel7,
    sbChannel8,
    sbChannelAll,
    sbMute1,
    sbMute2,
    sbMute3,
    sbMute4,
    sbMute5,
    sbMute6,
    sbMute7,
    sbMute8,
    sbDrawPhase,
    sbRealTime,
    sbClose,
    sbReset,
};
inline constexpr int kButtonCount = static_cast<int>(Button::sbReset) + 1;

// How a speed button's face reacts to a click.
enum class ButtonKind : uint8_t { Toggle, Radio, Push };

enum class Bar : uint8_t { SensorBar, MasBar, CenterBar };

enum class MouseButton : uint8_t { Left, Right, Middle };

// The image views whose pixels come from this class.
enum class ImageId : uint8_t {
    ImageSpectrum,  // SpectrumBitmap or ScopeBitmap, as the views left it
    ImageSpAmp,     // AmplitudeBitmap
    PaintBox1,      // phase view of channel 1; PaintBox2..PaintBox8 follow
    PaintBox2,
    PaintBox3,
    PaintBox4,
    PaintBox5,
    PaintBox6,
    PaintBox7,
    PaintBox8,
    ImageClockFace,  // ClockBitmap
};
inline constexpr int kImageCount = static_cast<int>(ImageId::ImageClockFace) + 1;

// Artwork that the views draw with. The shell paints it and hands it over
// before FormShow; the form keeps a copy.
enum class Artwork : uint8_t {
    ImageKvarel,  // 201 x 201 empty sync-clock dial
    Image10,      // 83 x 83 empty phase dial
    ImagePH1a,    // 9 x 9 lit lamp marker
};

class TSpectrumForm {
  public:
    // executableDir: the directory that holds the executable, with or without
    // a trailing '/'. Allocates the bitmaps' storage; opens nothing yet.
    TSpectrumForm(FormHost& host, std::string executableDir, ScreenSize screen);
    ~TSpectrumForm();
    TSpectrumForm(const TSpectrumForm&) = delete;
    TSpectrumForm& operator=(const TSpectrumForm&) = delete;

    // ---- Lifecycle -------------------------------------------------------
    void FormCreate();
    void FormShow();
    // Runs the close sequence; always returns true (CanClose). In a session
    // the settings are not written: the session manager asks for a save
    // when it wants one, and a session closed without saving stays as saved.
    bool FormCloseQuery();
    // Asks the window to close through FormHost::CloseWindow.
    void sbCloseClick();

    // The outer size of the window showing all of its layout: the client
    // area kFormClientWidth x kFormClientHeight plus the frame, as far as the
    // shell knows the frame (before FormShow, and whenever it learns more).
    void SetOuterSize(int32_t width, int32_t height);
    // The screens' available areas, the primary one first (it replaces the
    // screen passed to the constructor). Before FormShow or PlaceAgain.
    void SetScreens(std::vector<ScreenSize> screens);
    // The room a scroll bar takes beside the layout (the shell's style).
    void SetScrollBarExtent(int32_t pixels) { scrollBar_ = pixels; }
    void WindowMoved(int32_t left, int32_t top);
    // Where the window goes and how large it is, frame included: no larger
    // than the screen it lies on (the shell scrolls the layout in a smaller
    // client area). Set by FormShow and PlaceAgain, moved by WindowMoved.
    const WindowRect& Placement() const { return placement_; }
    // The placement rule again for the window where it is now, after the
    // frame or the screens changed.
    void PlaceAgain();
    // The placement rule: the window, cut to a screen's area where it is
    // larger, stays where rect puts it when all of it lies on one of the
    // screens; otherwise it is centred on the first one (cut to its area).
    // A window cut in one direction only grows by scrollBar in the other,
    // where the screen has room, for the one scroll bar it then needs.
    // Public so that it is tested on its own.
    static WindowRect PlaceOnScreens(const WindowRect& rect, const std::vector<ScreenSize>& screens,
                                     int32_t scrollBar = 0);
    // Whether the rule moves a window at rect on this one screen.
    static bool NeedsCentring(const WindowRect& rect, ScreenSize screen);

    // ---- A session manager's folder ---------------------------------------
    // From now on the settings file, the recordings directory and the
    // drivers' settings live in `folder` (made when missing, with its
    // parents), and a driver shows itself on a server as `clientName`
    // ("" keeps its own). Nothing of the user's own places is read or written
    // any more. Before FormShow, FormShow reads the settings there; after it,
    // this is a switch: capture stops (an open recording is finished), the
    // driver is released, the folder's settings are read and applied and the
    // driver they name reopens (capture starts again if it ran when they were
    // saved). The result says whether the folder held no settings yet (a first
    // open) and, when the folder cannot be made, why; then nothing changed.
    struct SessionOpen {
        std::string error;
        bool firstOpen = false;
    };
    SessionOpen OpenSessionFolder(const std::string& folder, const std::string& clientName);
    // Writes the settings and the open driver's own settings (the JACK
    // driver's connections) into the session's folder. "" or the error text.
    std::string SaveSession();
    bool InSession() const { return !sessionFolder_.empty(); }

    // ---- State the shell mirrors -----------------------------------------
    FormModel& Model() { return model_; }
    const FormModel& Model() const { return model_; }
    MessageQueue& Queue() { return queue_; }
    WindowHandle Handle() { return &queue_; }
    // Brings the pictures of the state views (phase dials, amplitude graph,
    // sync clock) and the meters with their captions up to date, once before
    // each present (display/block_analysis.h); then Image, LedDisplay and the
    // LabelA captions show them.
    void ComposePictures();
    // What an image view shows now; repaint when the revision changes.
    BitmapView Image(ImageId id) const;
    // Copies the picture (any size; it is cropped or padded with black to the
    // artwork's size).
    void SetArtwork(Artwork which, const BitmapView& picture);
    TG32_ProgressBar& LedDisplay(int index);  // 0..7: LedDisplay1..LedDisplay8
    static ButtonKind KindOf(Button button);
    SpeedButtonState& ButtonState(Button button);
    RangeBarState& BarState(Bar bar);
    // The control that got the keyboard focus last through a bar's mouse-down.
    Bar FocusedBar() const { return focusedBar_; }
    // The driver control (its driver, buffers and counters), for tests.
    CaptureControl& Capture();
    // Counts the blocks analysed since start (the shell may repaint on change).
    uint64_t AnalysedBlocks() const { return analysedBlocks_; }

    // ---- Input entry points ----------------------------------------------
    void Click(Button button);
    void SetBarPosition(Bar bar, int32_t position);
    void BarMouseDown(Bar bar, MouseButton button);
    void WindowMenuClick(int index);
    void DriverComboSelect(int32_t index);
    void PaintBoxClick(int channel);

    // ---- Messages and timers ---------------------------------------------
    // Takes every pending message off Queue() and dispatches it.
    void DrainMessages();
    // Whether the last DrainMessages ended having dispatched block messages
    // alone, with no recording open: then only the view controls (PaintBox1..8
    // and ImageSpAmp shown, LabelA1..8) may have changed in the model.
    bool LastDrainOnlyBlocks() const { return lastDrainOnlyBlocks_; }
    void DispatchMessage(const PostedMessage& message);
    void ASIOTimerTimer();
    void WriteFrameTimerTimer();
    void StatusTimerTimer();
    // Messages one DrainMessages dispatches at most; the rest wait for the
    // next turn of the event loop, which is woken for them.
    static constexpr int kMaxDrainedMessages = 256;

    // ---- Handlers, by their control's name ---------------------------------
    // Click, WindowMenuClick and PaintBoxClick run these after the control's
    // own behaviour (a button's face, the menu's check mark).
    // The handler of sbChannel1..8 (channel 1..8) and of sbChannelAll
    // (kAllChannels).
    void sbChannelClick(uint8_t channel);

    // The handler of the window menu's items but N1: sets WindowKind to the
    // item's window function (kWindowMenu) and builds it.
    void SelectWindow(WindowMenuItem item);
    // Fills the analysis window for kind and names it in LabelWindow; a kind
    // above 9 changes nothing.
    void BuildWindowTable(WindowFunction kind);

    void SensorBarChange();
    void SensorBarMouseDown(MouseButton button);
    void sbX100Click();
    void MasBarChange();
    void MasBarMouseDown(MouseButton button);
    void CenterBarChange();
    void CenterBarMouseDown(MouseButton button);

    void SetMasterPhase(uint8_t channel);
    void sbDrawPhaseClick();
    void sbSpectrumClick();
    void sbMute1Click();  // handler of all eight mute buttons

    void UpdateLabels();
    void ShowScales(int32_t rate);

    // Capture (driver control), sync clock, recording.
    void DriverComboChange();
    void sbASIOClick();
    void sbDriverClick();
    void sbRealTimeClick();
    void sbResetClick();
    void sbRecordClick();
    void sbFrameClick();

  private:
    struct Impl;

    // The parts of the first showing (FormShow), in their order.
    StoredSettings ReadStoredSettings();
    void ShowStoredSettings(const StoredSettings& stored);
    void PlaceWindow(const StoredSettings& stored);
    void BringControlsIntoLine();
    void StartTimers();
    void ApplyButtonFace(Button button);
    void RunButtonHandler(Button button);
    void CheckWindowMenuItem(uint8_t kind);
    void ReportPendingErrors();
    // Copies what the analysis decided about the phase views, ImageSpAmp and
    // the level readouts onto the control model.
    void ShowViewControls();

    FormHost& host_;
    std::string executableDir_;  // ends with '/'
    std::vector<ScreenSize> screens_;
    // The outer size of the whole layout (SetOuterSize); placement_ is cut
    // from it.
    int32_t outerWidth_ = kFormClientWidth;
    int32_t outerHeight_ = kFormClientHeight;
    int32_t scrollBar_ = 0;
    FormModel model_;
    MessageQueue queue_;
    WindowRect placement_;
    Bar focusedBar_ = Bar::SensorBar;
    uint64_t analysedBlocks_ = 0;
    bool lastDrainOnlyBlocks_ = false;
    // The saved driver's name when no line of today's list carries it.
    std::string missingDriverName_;
    bool closed_ = false;         // the close sequence has run
    std::string sessionFolder_;   // OpenSessionFolder, ends with '/'; "" outside a session
    bool ownsOpenAsio_ = false;   // this form loaded the driver host library
    std::unique_ptr<Impl> impl_;  // subsystems: settings, capture, analysis, timers
};

// The single instance, set by the constructor and cleared by the destructor.
// GUI thread only.
inline TSpectrumForm* SpectrumForm = nullptr;

}  // namespace echolad
