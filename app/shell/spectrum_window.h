// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt window of TSpectrumForm: every control of the layout at its place,
// named as the form names it, forwarding input to the form's entry points and
// mirroring the form's model onto the widgets after each of them. It is also
// the form's FormHost (message boxes, processing pending messages, closing).
// When the pictures reach the screen is its Presenter's (presenter.h).
//
// Threads: GUI thread only. The form's message queue is watched with a
// QSocketNotifier on its wake-up descriptor, so messages posted by the
// driver's thread are dispatched here, on the GUI thread.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/form/form_model.h"
#include "app/form/spectrum_form.h"
#include "capture/store.h"

class QComboBox;
class QLabel;
class QMenu;
class QAction;
class QSocketNotifier;
class QTimer;

namespace echolad {

class SpeedButton;
class RangeBar;
class ImageView;
class PictureView;
class Presenter;

class SpectrumWindow : public QWidget, public FormHost {
    Q_OBJECT
  public:
    // executableDir: where the settings file and the recordings directory
    // live. screen: the primary screen's size for the placement rule.
    SpectrumWindow(const std::string& executableDir, ScreenSize screen);
    ~SpectrumWindow() override;

    TSpectrumForm& Form() { return *form_; }

    // FormHost
    void ProcessMessages() override;
    void ShowInformation(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void CloseWindow() override;

    // A step run on the form right after FormShow, before the widgets are
    // mirrored (the command line's driver choice). Set before show().
    void SetAfterFormShow(std::function<void(TSpectrumForm&)> step) {
        afterFormShow_ = std::move(step);
    }

    // Brings every widget in line with the form's model (compare-and-set:
    // unchanged controls cost a comparison). The pictures follow at the next
    // present.
    void Mirror();
    // When the form's pictures reach the screen.
    Presenter& Presentation() { return *presenter_; }
    // Runs the close sequence when the process ends without the window
    // having closed: the toolkit calls exit() when the connection to the X
    // server breaks. The recording is finished and the settings saved, with
    // any message on stderr. Once per process, for this window (its
    // destructor withdraws it).
    void CloseSequenceAtExit();
    // The window takes its screens from the window system, and follows them
    // as they change (the program; without it, the constructor's screen).
    // Call before show().
    void FollowScreens();
    // The first show runs FormShow and places the window before the window
    // system sees it, so that the place given is the frame's.
    void setVisible(bool visible) override;

    // Widgets by the form's names, for the tests.
    SpeedButton* ButtonWidget(Button b) const { return buttons_[static_cast<int>(b)]; }
    RangeBar* BarWidget(Bar b) const { return bars_[static_cast<int>(b)]; }
    QMenu* WindowMenu() const { return menu_; }
    ImageView* ImageWidget(ImageId id) const { return images_[static_cast<int>(id)]; }
    ImageView* LedWidget(int index) const { return leds_[index]; }

  protected:
    // An information (QMessageBox::Information) or error box, opened without
    // a loop of its own; the text also on stderr.
    void ShowBox(int icon, const std::string& text);

    void showEvent(QShowEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void closeEvent(QCloseEvent*) override;

  private:
    struct LabelSlot {
        QLabel* widget = nullptr;
        const LabelState* state = nullptr;
        bool autoSize = true;
        std::string caption;
        uint32_t colour = 0xFFFFFFFFu;  // none yet
    };
    struct ControlSlot {
        QWidget* widget = nullptr;
        const ControlState* state = nullptr;
    };

    template <typename F>
    void Run(F&& entryPoint);
    // Mirror() for the view controls alone.
    void MirrorViewControls();

    void BuildUpperArea();
    void BuildLowerArea();
    void BuildPhaseViews();
    void BuildLevelMeters();
    void BuildAmplitudeGraph();
    void BuildViewSettings();
    void BuildDriverSection();
    void BuildChannelColumn();
    void BuildMenu();
    void HandArtworkOver();
    QLabel* AddLabel(QWidget* parent, const char* name, int x, int y, const LabelState& state,
                     bool smallFont, bool opaque, QSize fixedSize = QSize());
    SpeedButton* AddButton(QWidget* parent, Button b, const char* name, QRect place,
                           const QString& label, const QString& downLabel, bool red,
                           bool yellowText);
    void MirrorLabel(LabelSlot& slot);
    void MirrorTimer(QTimer* timer, const TimerState& state);
    bool RunCloseSequence();
    // The form's placement applied: the client size (a scroll area where it
    // is smaller than the layout) and the frame's position.
    void ApplyPlacement();
    // The frame or the screens changed: the placement rule runs again.
    void PlaceAgain();
    static void CloseAtProcessExit();

    std::unique_ptr<TSpectrumForm> form_;
    std::array<SpeedButton*, kButtonCount> buttons_{};
    std::array<RangeBar*, 3> bars_{};
    std::array<ImageView*, kImageCount> images_{};
    std::array<ImageView*, kChannelCount> leds_{};
    std::vector<LabelSlot> labels_;
    std::vector<ControlSlot> controls_;  // pictures and panels with a visible state
    // What the composition before a present changes (MirrorViewControls): the
    // level captions LabelA1..8 in labels_, the phase views and ImageSpAmp in
    // controls_.
    std::vector<size_t> levelLabels_, viewControls_;
    QComboBox* driverCombo_ = nullptr;
    QLabel* driverRateLabel_ = nullptr;  // LabelSPR
    std::string shownStatus_;            // the capture status the tooltips carry
    std::vector<std::string> comboItems_;
    QMenu* menu_ = nullptr;
    std::array<QAction*, kWindowMenuCount> menuItems_{};
    QTimer* asioTimer_ = nullptr;
    QTimer* writeFrameTimer_ = nullptr;
    QTimer* statusTimer_ = nullptr;  // Model().StatusTimer
    QSocketNotifier* notifier_ = nullptr;
    Presenter* presenter_ = nullptr;  // a child of the window
    QWidget* panelKvarel_ = nullptr;
    std::function<void(TSpectrumForm&)> afterFormShow_;
    bool shown_ = false;
    bool placed_ = false;
    bool followScreens_ = false;
    QSize outerSize_;  // the whole layout's outer size last told to the form
    bool closed_ = false;
    // From the close on, messages go to stderr: nothing waits for a click
    // while the program ends.
    bool closing_ = false;
    bool mirroring_ = false;
};

}  // namespace echolad
