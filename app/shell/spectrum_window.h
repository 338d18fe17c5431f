// The Qt window of TSpectrumForm: every control of the layout at its place,
// named as the form names it, forwarding input to the form's entry points and
// mirroring the form's model onto the widgets after each of them. It is also
// the form's FormHost (message boxes, processing pending messages, closing).
//
// Threads: GUI thread only. The form's message queue is watched with a
// QSocketNotifier on its wake-up descriptor, so messages posted by the
// driver's thread are dispatched here, on the GUI thread.
#pragma once

#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/form/form_model.h"
#include "app/form/spectrum_form.h"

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

    // Brings every widget in line with the form's model and images
    // (compare-and-set: unchanged controls cost a comparison).
    void Mirror();

    // Widgets by the form's names, for the tests.
    SpeedButton* ButtonWidget(Button b) const { return buttons_[static_cast<int>(b)]; }
    RangeBar* BarWidget(Bar b) const { return bars_[static_cast<int>(b)]; }
    QMenu* WindowMenu() const { return menu_; }
    ImageView* ImageWidget(ImageId id) const { return images_[static_cast<int>(id)]; }
    ImageView* LedWidget(int index) const { return leds_[index]; }
    // Times the window's pictures went to the screen.
    uint64_t PresentCount() const;

  protected:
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

    void BuildUpperArea();
    void BuildLowerArea();
    void BuildMenu();
    void HandArtworkOver();
    QLabel* AddLabel(QWidget* parent, const char* name, int x, int y, const LabelState& state,
                     bool smallFont, bool opaque, QSize fixedSize = QSize());
    SpeedButton* AddButton(QWidget* parent, Button b, const char* name, QRect place,
                           const QString& label, const QString& downLabel, bool red,
                           bool yellowText);
    void MirrorLabel(LabelSlot& slot);
    void MirrorTimer(QTimer* timer, const TimerState& state);
    void WriteStats();

    std::unique_ptr<TSpectrumForm> form_;
    std::array<SpeedButton*, kButtonCount> buttons_{};
    std::array<RangeBar*, 3> bars_{};
    std::array<ImageView*, kImageCount> images_{};
    std::array<ImageView*, 8> leds_{};
    std::vector<LabelSlot> labels_;
    std::vector<ControlSlot> controls_;  // pictures and panels with a visible state
    QComboBox* driverCombo_ = nullptr;
    std::vector<std::string> comboItems_;
    QMenu* menu_ = nullptr;
    std::array<QAction*, 11> menuItems_{};
    QTimer* asioTimer_ = nullptr;
    QTimer* writeFrameTimer_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QWidget* panelKvarel_ = nullptr;
    bool shown_ = false;
    bool closed_ = false;
    bool mirroring_ = false;
    std::string statsPath_;
};

}  // namespace echolad
