// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/spectrum_form.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>

#include "app/form/driver_section.h"
#include "app/form/number_text.h"
#include "app/form/recording_commands.h"
#include "app/state/settings_file.h"
#include "capture/capture_control.h"
#include "capture/openasio_host.h"
#include "capture/store.h"
#include "display/block_analysis.h"
#include "display/timer_counter.h"
#include "dsp/windows.h"
#include "platform/monotonic_clock.h"
#include "recording/wav_file.h"

namespace echolad {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

}  // namespace

struct TSpectrumForm::Impl {
    // Artwork handed over by the shell.
    Bitmap ImageKvarel, Image10, ImagePH1a;
    // Block analysis and the views: the off-screen bitmaps, the display
    // controls' pictures and the LED bars. Made by FormCreate.
    std::unique_ptr<BlockAnalysis> analysis;
    // What LedDisplay shows before FormCreate has made the views.
    TG32_ProgressBar idleLed;
    // Recording and fragment commands over the one WAV writer.
    std::unique_ptr<RecordingCommands> recording;
    // Driver and capture control with the intake, and the handlers of the
    // driver section over it.
    std::unique_ptr<CaptureControl> capture;
    std::unique_ptr<DriverSection> driverSection;
    // Opened by FormShow, freed by FormCloseQuery.
    std::unique_ptr<SettingsFile> settingsFile;

    static const Bitmap* OrNull(const Bitmap& b) { return b.Width() > 0 ? &b : nullptr; }
};

TSpectrumForm::TSpectrumForm(FormHost& host, std::string executableDir, ScreenSize screen)
    : host_(host),
      executableDir_(std::move(executableDir)),
      screens_{screen},
      impl_(std::make_unique<Impl>()) {
    // Module initialisation: the driver host library, unless the program (or
    // a test that points it at its own registry) has loaded it already.
    if (OpenAsioCreateFunction() == nullptr) ownsOpenAsio_ = LoadOpenAsio();
    impl_->idleLed.ConfigureAsLevelMeter();
    impl_->recording = std::make_unique<RecordingCommands>(model_, host_);
    impl_->recording->SetErrorReport(
        [this](const std::string& error) { impl_->driverSection->Status().Event(error); });
    CaptureCallbacks callbacks;
    callbacks.ShowScales = [this](int32_t rate) { ShowScales(rate); };
    callbacks.ResetSyncCounters = [this] {
        if (impl_->analysis) impl_->analysis->ResetSyncCounters();
    };
    callbacks.WavClose = [this] { impl_->recording->FinishRecording(); };
    callbacks.RecordingCut = [this] { impl_->recording->CaptureCut(); };
    callbacks.CaptureResumed = [this] { impl_->recording->CaptureResumed(); };
    impl_->capture = std::make_unique<CaptureControl>(queue_);
    impl_->driverSection =
        std::make_unique<DriverSection>(model_, host_, *impl_->capture, std::move(callbacks));
    if (executableDir_.empty() || executableDir_.back() != '/') executableDir_ += '/';
    SpectrumForm = this;
}

TSpectrumForm::~TSpectrumForm() {
    // Without a close sequence (tests): the timer counter stands still; the
    // capture control releases an open driver as it goes.
    StopTimerTicks(MonotonicNanos());
    impl_.reset();  // every driver released before the host library goes
    // An opening given up on may still run inside a driver's module, which
    // the host library holds: it stays loaded then.
    if (ownsOpenAsio_ && !CaptureControl::OpeningAbandoned()) FreeOpenAsio();
    if (SpectrumForm == this) SpectrumForm = nullptr;
}

// ---------------------------------------------------------------------------
// Lifecycle

void TSpectrumForm::FormCreate() {
    Impl& d = *impl_;
    // The off-screen bitmaps (the spectrogram and the scope black from the
    // start), the display controls' pictures and the LED bars.
    d.analysis = std::make_unique<BlockAnalysis>(ViewArtwork{
        Impl::OrNull(d.Image10), Impl::OrNull(d.ImagePH1a), Impl::OrNull(d.ImageKvarel)});

    // The capture store's pages are mapped now, so the intake's first passes
    // take no page faults on the driver thread.
    PrefaultCaptureStore();

    // The installed drivers into DriverCombo (no line selected), the driver
    // callbacks, no driver open, and the status labels to match.
    d.driverSection->FormCreate();
}

void TSpectrumForm::FormShow() {
    // The window is shown once in the life of the process.
    if (model_.windowVisible) return;
    model_.windowVisible = true;

    const StoredSettings stored = ReadStoredSettings();
    ShowStoredSettings(stored);
    PlaceWindow(stored);
    sbRealTimeClick();
    // The first analysed block completes a frame whose first half is zeros.
    // (ImageClockFace needs no copy of the empty dial: the clock composes its
    // face from ImageKvarel.)
    impl_->analysis->PrepareFirstShow();
    BringControlsIntoLine();
    StartTimers();
}

StoredSettings TSpectrumForm::ReadStoredSettings() {
    // The recordings directory next to the executable (one level, created
    // when missing, failure not reported) in a portable folder, or the user's
    // data directory; the settings file "Эхолад.ini" by the same rule.
    DataLocations locations;
    if (InSession()) {
        locations.settingsFile = sessionFolder_ + kSettingsFileName;
        locations.recordsDir = sessionFolder_ + kRecordsDirName + "/";
        locations.besideExecutable = false;
    } else {
        LocationInputs inputs = CurrentLocationInputs();
        inputs.executableDir = executableDir_;
        inputs.portable = IsPortableFolder(executableDir_);
        locations = ChooseDataLocations(inputs);
    }
    RecordsDir = locations.recordsDir;
    CreateRecordsDir(locations);
    impl_->settingsFile = std::make_unique<SettingsFile>(locations.settingsFile);
    impl_->driverSection->SetConnectMark(ConnectMark(locations.settingsFile));

    // Every key is read here, once. A file that is refused (a directory, FIFO
    // or device of that name, or one too large) gives the defaults like a
    // missing one, and says why.
    StoredSettings stored;
    try {
        stored = ReadSettings(*impl_->settingsFile);
    } catch (const std::exception& refused) {
        // Told in the status and on stderr, never in a box: nobody may be
        // there to answer one at start-up.
        stored = StoredSettings{};
        impl_->driverSection->Status().Event(std::string(refused.what()) +
                                             "; настройки по умолчанию");
    }
    ApplySettings(stored);
    // The saved driver by its name, when the file has one: a list that lost
    // or gained a driver has moved the others, and the index alone would open
    // whichever driver now stands there. A name no line carries opens none,
    // and is kept for the next close unless another driver is chosen.
    ASIO_Index = SavedDriverLine(stored, model_.DriverCombo.items);
    missingDriverName_ = ASIO_Index < 0 ? stored.asioName : std::string();
    return stored;
}

void TSpectrumForm::ShowStoredSettings(const StoredSettings& stored) {
    // The gain bar first: Gain and the labels follow from its position.
    SetBarPosition(Bar::SensorBar, stored.spectrSensor);
    SensorBarChange();
    model_.sbRealTime.down = RealTime != 0;
    SetMasterPhase(static_cast<uint8_t>(MasterPhase));
    if (SpectrumMode) model_.sbSpectrum.down = true;
    CheckWindowMenuItem(WindowKind);
    BuildWindowTable(static_cast<WindowFunction>(WindowKind));
}

void TSpectrumForm::PlaceWindow(const StoredSettings& stored) {
    placement_ = PlaceOnScreens(
        WindowRect{stored.spectrumLeft, stored.spectrumTop, outerWidth_, outerHeight_}, screens_,
        scrollBar_);
}

void TSpectrumForm::PlaceAgain() {
    placement_ =
        PlaceOnScreens(WindowRect{placement_.Left, placement_.Top, outerWidth_, outerHeight_},
                       screens_, scrollBar_);
}

void TSpectrumForm::BringControlsIntoLine() {
    // The channel button of SelectedChannel (a radio group); a stored channel
    // outside 1..9 leaves the buttons as laid out.
    const uint8_t channel = SelectedChannel.load(std::memory_order_relaxed);
    if (channel >= 1 && channel <= kAllChannels) {
        for (int k = 0; k < kChannelCount; ++k) model_.sbChannel[k].down = (channel == k + 1);
        model_.sbChannelAll.down = (channel == kAllChannels);
    }
    // The bars take the values read; a position that changes runs the bar's
    // change handler, which copies it back into the variable.
    SetBarPosition(Bar::MasBar, ScopeMas);
    SetBarPosition(Bar::CenterBar, ScopeShift);
    UpdateLabels();
    ShowScales(SampleRate);  // 8000 before any capture
    model_.sbDrawPhase.down = DrawPhase != 0;
}

void TSpectrumForm::StartTimers() {
    // The sync clock's timer counter follows its 1 ms rule from now on,
    // computed from the monotonic clock when the dial reads it.
    StartTimerTicks(MonotonicNanos());
    // The automatic connection, 100 ms from now. It runs also with no driver
    // chosen at the last close (ASIO_Index -1) and then selects nothing; a
    // chosen line beyond today's list (a driver removed) arms nothing.
    if (ASIO_Index < static_cast<int32_t>(model_.DriverCombo.items.size())) {
        model_.ASIOTimer.enabled = true;
    }
    // The driver's state and the losses, from now on.
    model_.StatusTimer.enabled = true;
}

bool TSpectrumForm::FormCloseQuery() {
    // The toolkit may ask again while the window goes away; the sequence runs once.
    if (closed_) return true;
    closed_ = true;
    // First: from here on the intake, the block handler and a running
    // resampling return at once. Relaxed: the flag only makes them stop early;
    // what the close relies on is the driver's stop in ReleaseDriver.
    ClosingFlag.store(1, std::memory_order_relaxed);
    impl_->driverSection->ReleaseDriver();
    // An open recording is finished once no intake pass can append to it.
    impl_->recording->FinishRecording();
    impl_->capture->ClearDriverList();
    // The timer counter stands still after the driver is released.
    StopTimerTicks(MonotonicNanos());
    // The line chosen now is the driver reopened at the next start.
    ASIO_Index = model_.DriverCombo.itemIndex;
    // The settings are written last. A failing write is reported once; the
    // window closes all the same. In a session only a save writes them.
    if (InSession()) impl_->settingsFile.reset();
    if (impl_->settingsFile) {
        std::string error;
        try {
            StoredSettings current =
                CurrentSettings(model_.SensorBar.position, placement_.Left, placement_.Top);
            const auto& lines = model_.DriverCombo.items;
            current.asioName = ASIO_Index >= 0 && ASIO_Index < static_cast<int32_t>(lines.size())
                                   ? lines[static_cast<std::size_t>(ASIO_Index)]
                                   : missingDriverName_;
            error = WriteSettings(*impl_->settingsFile, current);
        } catch (const std::exception&) {
            error = "Unable to write to " + impl_->settingsFile->Path();
        }
        impl_->settingsFile.reset();
        if (!error.empty()) host_.ShowError(error);
    }
    return true;  // CanClose: the close query never refuses
}

TSpectrumForm::SessionOpen TSpectrumForm::OpenSessionFolder(const std::string& folder,
                                                            const std::string& clientName) {
    SessionOpen result;
    std::string path = folder;
    if (path.empty() || path[0] != '/') {
        result.error = "Папка сеанса «" + folder + "» не задана полным путём";
        return result;
    }
    if (path.back() != '/') path += '/';
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path, ec)) {
        result.error = "Папку сеанса «" + folder +
                       "» не создать: " + (ec ? ec.message() : std::string("это не папка"));
        return result;
    }
    result.firstOpen = !std::filesystem::exists(path + kSettingsFileName, ec);
    const bool switching = model_.windowVisible && !closed_;
    if (switching) {
        // What runs now ends as the capture button's stop would end it; the
        // driver goes, so that it opens again with the new folder and name.
        model_.ASIOTimer.enabled = false;
        if (model_.sbASIO.down) {
            model_.sbASIO.down = false;
            sbASIOClick();
        }
        impl_->driverSection->ReleaseDriver();
        impl_->recording->FinishRecording();
        model_.DriverCombo.itemIndex = -1;
        model_.DriverCombo.enabled = true;
    }
    sessionFolder_ = path;
    impl_->capture->SetDriverPlace(path, clientName);
    if (!switching) return result;  // FormShow reads the folder's settings
    const StoredSettings stored = ReadStoredSettings();
    ShowStoredSettings(stored);
    BringControlsIntoLine();
    if (ASIO_Index >= 0 && ASIO_Index < static_cast<int32_t>(model_.DriverCombo.items.size()))
        model_.ASIOTimer.enabled = true;
    return result;
}

std::string TSpectrumForm::SaveSession() {
    if (!InSession() || !impl_->settingsFile) return "Сеанс не открыт";
    // What the next open restores: the line chosen now, and whether capture runs.
    ASIO_Index = model_.DriverCombo.itemIndex;
    std::string error;
    try {
        error = WriteSettings(
            *impl_->settingsFile,
            CurrentSettings(model_.SensorBar.position, placement_.Left, placement_.Top));
    } catch (const std::exception&) {
        error = "Unable to write to " + impl_->settingsFile->Path();
    }
    // A driver with nothing of its own to save (or none open) is no error.
    impl_->capture->SaveDriverSettings();
    return error;
}

void TSpectrumForm::sbCloseClick() {
    host_.CloseWindow();
}

void TSpectrumForm::SetOuterSize(int32_t width, int32_t height) {
    outerWidth_ = std::max<int32_t>(width, 1);
    outerHeight_ = std::max<int32_t>(height, 1);
    placement_.Width = outerWidth_;
    placement_.Height = outerHeight_;
}

void TSpectrumForm::SetScreens(std::vector<ScreenSize> screens) {
    // Screens without an area give the window nowhere to go: left out.
    std::erase_if(screens, [](const ScreenSize& s) { return s.width <= 0 || s.height <= 0; });
    if (!screens.empty()) screens_ = std::move(screens);
}

void TSpectrumForm::WindowMoved(int32_t left, int32_t top) {
    placement_.Left = left;
    placement_.Top = top;
}

namespace {
// rect cut to the screen's area where it is larger, with room for the one
// scroll bar a cut in one direction brings.
WindowRect CutTo(WindowRect rect, const ScreenSize& screen, int32_t scrollBar) {
    const bool wide = rect.Width > screen.width, tall = rect.Height > screen.height;
    if (tall && !wide) rect.Width += scrollBar;
    if (wide && !tall) rect.Height += scrollBar;
    rect.Width = std::min(rect.Width, screen.width);
    rect.Height = std::min(rect.Height, screen.height);
    return rect;
}
bool Within(const WindowRect& r, const ScreenSize& s) {
    // 64-bit sums: a stored place may be anything a 32-bit key holds.
    return r.Left >= s.left && r.Top >= s.top &&
           int64_t{r.Left} + r.Width <= int64_t{s.left} + s.width &&
           int64_t{r.Top} + r.Height <= int64_t{s.top} + s.height;
}
}  // namespace

WindowRect TSpectrumForm::PlaceOnScreens(const WindowRect& rect,
                                         const std::vector<ScreenSize>& screens,
                                         int32_t scrollBar) {
    if (screens.empty()) return rect;
    for (const ScreenSize& s : screens) {
        const WindowRect cut = CutTo(rect, s, scrollBar);
        if (Within(cut, s)) return cut;
    }
    const ScreenSize& primary = screens.front();
    WindowRect centred = CutTo(rect, primary, scrollBar);
    centred.Left = primary.left + (primary.width - centred.Width) / 2;
    centred.Top = primary.top + (primary.height - centred.Height) / 2;
    return centred;
}

bool TSpectrumForm::NeedsCentring(const WindowRect& rect, ScreenSize screen) {
    const WindowRect placed = PlaceOnScreens(rect, {screen});
    return placed.Left != rect.Left || placed.Top != rect.Top;
}

// ---------------------------------------------------------------------------
// State the shell mirrors

void TSpectrumForm::ComposePictures() {
    if (!impl_->analysis) return;
    impl_->analysis->ComposeStateViews();
    ShowViewControls();
}

BitmapView TSpectrumForm::Image(ImageId id) const {
    const BlockAnalysis* analysis = impl_->analysis.get();
    if (analysis == nullptr) return {};
    switch (id) {
        case ImageId::ImageSpectrum:
            return analysis->ImageSpectrum();
        case ImageId::ImageSpAmp:
            return analysis->ImageSpAmp();
        case ImageId::ImageClockFace:
            return analysis->ImageClockFace();
        default:
            break;
    }
    return analysis->PaintBox(static_cast<int>(id) - static_cast<int>(ImageId::PaintBox1));
}

void TSpectrumForm::SetArtwork(Artwork which, const BitmapView& picture) {
    Bitmap* target = nullptr;
    int32_t w = 0, h = 0;
    switch (which) {
        case Artwork::ImageKvarel:
            target = &impl_->ImageKvarel, w = 201, h = 201;
            break;
        case Artwork::Image10:
            target = &impl_->Image10, w = 83, h = 83;
            break;
        case Artwork::ImagePH1a:
            target = &impl_->ImagePH1a, w = 9, h = 9;
            break;
    }
    target->SetSize(w, h, kOpaqueBlack);
    if (picture.bits == nullptr) return;
    const int32_t rows = std::min(h, picture.height);
    const int32_t cols = std::min(w, picture.width);
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(target->Row(y), picture.Row(y), static_cast<std::size_t>(cols) * 4);
    }
    target->Touch();
}

CaptureControl& TSpectrumForm::Capture() {
    return *impl_->capture;
}

TG32_ProgressBar& TSpectrumForm::LedDisplay(int index) {
    if (!impl_->analysis) return impl_->idleLed;
    return impl_->analysis->LedDisplay(index);
}

ButtonKind TSpectrumForm::KindOf(Button button) {
    switch (button) {
        case Button::sbChannel1:
        case Button::sbChannel2:
        case Button::sbChannel3:
        case Button::sbChannel4:
        case Button::sbChannel5:
        case Button::sbChannel6:
        case Button::sbChannel7:
        case Button::sbChannel8:
        case Button::sbChannelAll:
            return ButtonKind::Radio;
        case Button::sbFrame:
        case Button::sbDriver:
        case Button::sbClose:
        case Button::sbReset:
            return ButtonKind::Push;
        default:
            return ButtonKind::Toggle;
    }
}

SpeedButtonState& TSpectrumForm::ButtonState(Button button) {
    const int b = static_cast<int>(button);
    if (button >= Button::sbChannel1 && button <= Button::sbChannel8) {
        return model_.sbChannel[b - static_cast<int>(Button::sbChannel1)];
    }
    if (button >= Button::sbMute1 && button <= Button::sbMute8) {
        return model_.sbMute[b - static_cast<int>(Button::sbMute1)];
    }
    switch (button) {
        case Button::sbASIO:
            return model_.sbASIO;
        case Button::sbFrame:
            return model_.sbFrame;
        case Button::sbRecord:
            return model_.sbRecord;
        case Button::sbDriver:
            return model_.sbDriver;
        case Button::sbX100:
            return model_.sbX100;
        case Button::sbSpectrum:
            return model_.sbSpectrum;
        case Button::sbPause:
            return model_.sbPause;
        case Button::sbChannelAll:
            return model_.sbChannelAll;
        case Button::sbDrawPhase:
            return model_.sbDrawPhase;
        case Button::sbRealTime:
            return model_.sbRealTime;
        case Button::sbClose:
            return model_.sbClose;
        case Button::sbReset:
            return model_.sbReset;
        default:
            break;
    }
    return model_.sbClose;  // not reached: every button is listed above
}

RangeBarState& TSpectrumForm::BarState(Bar bar) {
    switch (bar) {
        case Bar::SensorBar:
            return model_.SensorBar;
        case Bar::MasBar:
            return model_.MasBar;
        case Bar::CenterBar:
            return model_.CenterBar;
    }
    return model_.SensorBar;
}

// ---------------------------------------------------------------------------
// Input entry points

void TSpectrumForm::Click(Button button) {
    SpeedButtonState& state = ButtonState(button);
    if (!state.enabled || !state.visible) return;
    ApplyButtonFace(button);
    RunButtonHandler(button);
}

void TSpectrumForm::ApplyButtonFace(Button button) {
    SpeedButtonState& state = ButtonState(button);
    switch (KindOf(button)) {
        case ButtonKind::Toggle:
            state.down = !state.down;
            break;
        case ButtonKind::Radio:
            // A radio group keeps exactly one button down; pressing the one
            // that is down leaves it down.
            for (auto& b : model_.sbChannel) b.down = false;
            model_.sbChannelAll.down = false;
            state.down = true;
            break;
        case ButtonKind::Push:
            break;
    }
}

void TSpectrumForm::RunButtonHandler(Button button) {
    if (button >= Button::sbChannel1 && button <= Button::sbChannel8) {
        sbChannelClick(static_cast<uint8_t>(static_cast<int>(button) -
                                            static_cast<int>(Button::sbChannel1) + 1));
        return;
    }
    if (button >= Button::sbMute1 && button <= Button::sbMute8) {
        sbMute1Click();
        return;
    }
    switch (button) {
        case Button::sbASIO:
            sbASIOClick();
            break;
        case Button::sbFrame:
            sbFrameClick();
            break;
        case Button::sbRecord:
            sbRecordClick();
            break;
        case Button::sbDriver:
            sbDriverClick();
            break;
        case Button::sbX100:
            sbX100Click();
            break;
        case Button::sbSpectrum:
            sbSpectrumClick();
            break;
        case Button::sbPause:
            break;  // no handler: the analysis reads its state
        case Button::sbChannelAll:
            sbChannelClick(kAllChannels);
            break;
        case Button::sbDrawPhase:
            sbDrawPhaseClick();
            break;
        case Button::sbRealTime:
            sbRealTimeClick();
            break;
        case Button::sbClose:
            sbCloseClick();
            break;
        case Button::sbReset:
            sbResetClick();
            break;
        default:
            break;
    }
}

void TSpectrumForm::SetBarPosition(Bar bar, int32_t position) {
    RangeBarState& state = BarState(bar);
    position = std::clamp(position, state.min, state.max);
    if (position == state.position) return;
    state.position = position;
    switch (bar) {
        case Bar::SensorBar:
            SensorBarChange();
            break;
        case Bar::MasBar:
            MasBarChange();
            break;
        case Bar::CenterBar:
            CenterBarChange();
            break;
    }
}

void TSpectrumForm::BarMouseDown(Bar bar, MouseButton button) {
    switch (bar) {
        case Bar::SensorBar:
            SensorBarMouseDown(button);
            break;
        case Bar::MasBar:
            MasBarMouseDown(button);
            break;
        case Bar::CenterBar:
            CenterBarMouseDown(button);
            break;
    }
}

void TSpectrumForm::WindowMenuClick(int index) {
    if (index < 0 || index >= kWindowMenuCount) return;
    // N1 has no window function: no handler, no check mark.
    if (!kWindowMenu[index].function) return;
    // The items are one radio group: the chosen one takes the check mark.
    for (auto& item : model_.WindowMenu) item.checked = false;
    model_.WindowMenu[index].checked = true;
    SelectWindow(static_cast<WindowMenuItem>(index));
}

void TSpectrumForm::DriverComboSelect(int32_t index) {
    if (!model_.DriverCombo.enabled) return;
    if (index < -1 || index >= static_cast<int32_t>(model_.DriverCombo.items.size())) return;
    model_.DriverCombo.itemIndex = index;
    DriverComboChange();
}

void TSpectrumForm::PaintBoxClick(int channel) {
    if (channel < 1 || channel > kChannelCount) return;
    if (!model_.PaintBox[channel - 1].visible) return;
    SetMasterPhase(static_cast<uint8_t>(channel));
}

// ---------------------------------------------------------------------------
// Messages and timers

void TSpectrumForm::DrainMessages() {
    queue_.ClearWake();
    PostedMessage message;
    // Bounded: a driver that posts as fast as it can (a file read without
    // pacing) must not keep the window from painting and taking input.
    int taken = 0;
    bool onlyBlocks = true;
    lastDrainOnlyBlocks_ = false;  // until this drain has ended without an error
    while (taken < kMaxDrainedMessages && queue_.Take(message)) {
        onlyBlocks = onlyBlocks && message.message == WM_BLOCK_READY;
        DispatchMessage(message);
        ++taken;
    }
    if (taken == kMaxDrainedMessages) queue_.Wake();
    ReportPendingErrors();
    // A recording reports through the status line as it goes (PollErrors).
    lastDrainOnlyBlocks_ = onlyBlocks && !WavStream.IsOpen();
}

void TSpectrumForm::DispatchMessage(const PostedMessage& message) {
    switch (message.message) {
        case WM_DRIVER_EVENT:
            impl_->driverSection->OnDriverEvent(message);
            break;
        case WM_BLOCK_READY:
            if (impl_->analysis) {
                impl_->analysis->SetPaused(model_.sbPause.down);
                impl_->analysis->OnBlockReady(message.wParam, message.lParam, message.sequence);
                ShowViewControls();
                ++analysedBlocks_;
            }
            break;
        default:
            // The driver section's own notices (the sample-rate change).
            impl_->driverSection->HandleMessage(message);
            break;
    }
}

void TSpectrumForm::ASIOTimerTimer() {
    impl_->driverSection->ASIOTimerTimer();
}

void TSpectrumForm::ShowViewControls() {
    const BlockAnalysis& analysis = *impl_->analysis;
    for (int i = 0; i < static_cast<int>(model_.PaintBox.size()); ++i) {
        model_.PaintBox[i].visible = analysis.PhaseViewShown(i);
        // Until the first frame has set the meters the layout's caption
        // stays. Short texts: the caption's inline storage, no allocation.
        const char* level = analysis.LevelText(i);
        if (level[0] != '\0') model_.LabelA[i].caption.assign(level);
    }
    model_.ImageSpAmp.visible = analysis.AmplitudeShown();
}

void TSpectrumForm::StatusTimerTimer() {
    impl_->driverSection->StatusTimerTimer();
}

void TSpectrumForm::WriteFrameTimerTimer() {
    impl_->recording->WriteFrameTimerTimer();
}

void TSpectrumForm::ReportPendingErrors() {
    // Errors of the WAV writer's thread (disk full, a continuation file that
    // cannot be created) surface here, once each.
    impl_->recording->PollErrors();
}

// ---------------------------------------------------------------------------
// Control panel handlers

void TSpectrumForm::sbChannelClick(uint8_t channel) {
    // Relaxed: the intake reads the byte on its own; nothing else is published.
    SelectedChannel.store(channel, std::memory_order_relaxed);
}

void TSpectrumForm::SelectWindow(WindowMenuItem item) {
    const WindowFunction kind = *kWindowMenu[item].function;
    WindowKind = static_cast<uint8_t>(kind);
    BuildWindowTable(kind);
}

void TSpectrumForm::CheckWindowMenuItem(uint8_t kind) {
    for (int i = 0; i < kWindowMenuCount; ++i) {
        const std::optional<WindowFunction>& function = kWindowMenu[i].function;
        if (function && static_cast<uint8_t>(*function) == kind) {
            for (auto& item : model_.WindowMenu) item.checked = false;
            model_.WindowMenu[i].checked = true;
            return;
        }
    }
}

void TSpectrumForm::BuildWindowTable(WindowFunction kind) {
    if (FillAnalysisWindow(kind, AnalysisWindow.data()))
        model_.LabelWindow.caption = WindowCaption(kind);
}

void TSpectrumForm::SensorBarChange() {
    // Position / 100 rounded once to a 32-bit float, then x100 in float.
    Gain = static_cast<float>(static_cast<double>(model_.SensorBar.position) / 100.0);
    if (model_.sbX100.down) Gain = Gain * 100.0f;
    UpdateLabels();
}

void TSpectrumForm::SensorBarMouseDown(MouseButton button) {
    focusedBar_ = Bar::SensorBar;
    if (button == MouseButton::Right) {
        SetBarPosition(Bar::SensorBar, model_.sbX100.down ? 1 : 100);
    }
    SensorBarChange();
}

void TSpectrumForm::sbX100Click() {
    SensorBarChange();
}

void TSpectrumForm::MasBarChange() {
    ScopeMas = model_.MasBar.position;
    UpdateLabels();
    model_.LabelCenter.colour = (ScopeMas == 4 || SpectrumMode) ? kColourDimmed : kColourLabel;
}

void TSpectrumForm::MasBarMouseDown(MouseButton button) {
    focusedBar_ = Bar::MasBar;
    if (button == MouseButton::Right) SetBarPosition(Bar::MasBar, 4);
    ScopeMas = model_.MasBar.position;
    UpdateLabels();
}

void TSpectrumForm::CenterBarChange() {
    ScopeShift = model_.CenterBar.position;
    UpdateLabels();
}

void TSpectrumForm::CenterBarMouseDown(MouseButton button) {
    focusedBar_ = Bar::CenterBar;
    if (button == MouseButton::Right) SetBarPosition(Bar::CenterBar, 0);
    ScopeShift = model_.CenterBar.position;
    UpdateLabels();
}

void TSpectrumForm::SetMasterPhase(uint8_t channel) {
    MasterPhase = channel;
}

void TSpectrumForm::sbDrawPhaseClick() {
    DrawPhase = model_.sbDrawPhase.down ? 1 : 0;
    if (impl_->analysis) impl_->analysis->HidePhaseViews();
    for (auto& view : model_.PaintBox) view.visible = false;
}

void TSpectrumForm::sbSpectrumClick() {
    SpectrumMode = model_.sbSpectrum.down ? 1 : 0;
    ShowScales(SampleRate);
}

void TSpectrumForm::sbMute1Click() {
    for (int c = 0; c < kChannelCount; ++c) {
        // Relaxed: each flag is read on its own by the intake.
        MuteFlags[c].store(model_.sbMute[c].down ? 1 : 0, std::memory_order_relaxed);
    }
}

void TSpectrumForm::UpdateLabels() {
    // Numbers are formatted without the user's locale (number_text.h), so
    // the decimal separator is always ".".
    model_.LabelSensor.caption = "Усиление " + FormatFixed(Gain, 2);
    const long double mas = static_cast<long double>(ScopeMas) / 4.0L;
    model_.LabelMas.caption = "Интерполяция 1:" + FormatFixed(1024.0L / (1024.0L / mas), 2);
    model_.LabelCenter.caption = "Смещение " + FormatInteger(ScopeShift);
    for (int k = 1; k <= kScopeLevelCount; ++k) {
        const long double v = static_cast<long double>(k) * 4096.0L / Gain;
        if (Gain > 50.0f) {
            model_.LabelU[k - 1].caption = FormatFixed(v, 1);
            model_.LabelUn[k - 1].caption = FormatFixed(-v, 1);
        } else {
            const int64_t whole = static_cast<int64_t>(std::trunc(v));
            model_.LabelU[k - 1].caption = FormatInteger(whole);
            model_.LabelUn[k - 1].caption = FormatInteger(-whole);
        }
    }
}

void TSpectrumForm::ShowScales(int32_t rate) {
    if (!model_.windowVisible) return;
    for (int i = 0; i < kScaleRateCount; ++i) {
        const bool match = rate == kScaleRates[i];
        model_.ImageFrq[i].visible = match && SpectrumMode;
        model_.ImageK[i].visible = match;
    }
    const bool scope = !SpectrumMode;
    model_.ImageScopeLevel.visible = scope;
    for (auto& label : model_.LabelU) label.visible = scope;
    for (auto& label : model_.LabelUn) label.visible = scope;
    if (SpectrumMode) {
        model_.LabelMas.colour = kColourDimmed;
        model_.LabelCenter.colour = kColourDimmed;
    } else {
        model_.LabelMas.colour = kColourLabel;
        model_.LabelCenter.colour = model_.MasBar.position == 4 ? kColourDimmed : kColourLabel;
    }
}

// ---------------------------------------------------------------------------
// Handlers of the capture, sync-clock and recording controls

void TSpectrumForm::DriverComboChange() {
    impl_->driverSection->DriverComboChange();
}

void TSpectrumForm::sbASIOClick() {
    impl_->driverSection->sbASIOClick();
}

void TSpectrumForm::sbDriverClick() {
    impl_->driverSection->sbDriverClick();
}

void TSpectrumForm::sbRealTimeClick() {
    RealTime = model_.sbRealTime.down ? 1 : 0;
    model_.PanelKvarel.visible = model_.sbRealTime.down;
    if (impl_->analysis) impl_->analysis->ResetSyncCounters();
}

void TSpectrumForm::sbResetClick() {
    if (impl_->analysis) impl_->analysis->ResetSyncCounters();
}

void TSpectrumForm::sbRecordClick() {
    const CaptureControl& capture = *impl_->capture;
    impl_->recording->sbRecordClick(capture.AsioDriver() != nullptr,
                                    capture.BuffersCreated() && capture.DriverStarted());
}

void TSpectrumForm::sbFrameClick() {
    impl_->recording->sbFrameClick();
}

}  // namespace echolad
