// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/spectrum_window.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSocketNotifier>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/shell/display_output.h"
#include "app/shell/image_view.h"
#include "app/shell/presenter.h"
#include "app/shell/range_bar.h"
#include "app/shell/screen_fit.h"
#include "app/shell/speed_button.h"
#include "app/shell/status_tips.h"
#include "app/shell/window_keys.h"
#include "assets/artwork.h"
#include "capture/capture_control.h"
#include "capture/store.h"
#include "controls/g32_progress_bar.h"
#include "display/spectrogram_view.h"
#include "shared_state/view_state.h"

namespace echolad {
namespace {

const QString kTitle = QStringLiteral("Эхолад");
const QColor kBackground(0x10, 0x10, 0x10);  // 0x101010

QColor FromBgr(uint32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// "MS Sans Serif" 8 points and "Small Fonts" 7 points have no Linux
// equivalents; DejaVu Sans Condensed at these pixel sizes keeps the texts
// inside the layout's places.
QFont SansSerif8() {
    QFont f(QStringLiteral("DejaVu Sans Condensed"));
    f.setPixelSize(11);
    f.setStretch(QFont::SemiCondensed);
    return f;
}
QFont SmallFonts7() {
    QFont f(QStringLiteral("DejaVu Sans Condensed"));
    f.setPixelSize(9);
    f.setStretch(QFont::SemiCondensed);
    return f;
}

BitmapView ViewOf(const QImage& img) {
    return BitmapView{reinterpret_cast<const uint32_t*>(img.constBits()), img.width(), img.height(),
                      static_cast<int32_t>(img.bytesPerLine()), 1};
}

MouseButton ToMouseButton(Qt::MouseButton b) {
    if (b == Qt::RightButton) return MouseButton::Right;
    if (b == Qt::MiddleButton) return MouseButton::Middle;
    return MouseButton::Left;
}

void SetShown(QWidget* w, bool shown) {
    if (w->isHidden() == !shown) return;
    w->setVisible(shown);
}

void SetActive(QWidget* w, bool enabled) {
    if (w->isEnabled() == enabled) return;
    w->setEnabled(enabled);
}

// The driver list box: the flat dark combo of the layout, with its drop-down
// arrow painted here (a styled combo box loses the style's arrow).
class DriverComboBox : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    void paintEvent(QPaintEvent* e) override {
        QComboBox::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? QColor(0xCE, 0xCB, 0xCE) : QColor(0x4A, 0x4A, 0x4A));
        const double cx = width() - 8.5, cy = height() / 2.0 + 1;
        p.drawPolygon(QPolygonF(
            {QPointF(cx - 4, cy - 2.5), QPointF(cx + 4, cy - 2.5), QPointF(cx, cy + 2.5)}));
    }
};

// The driver list's lines are 13 pixels high, whatever the style would give.
constexpr int kDriverItemHeight = 13;

class DriverItemDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kDriverItemHeight};
    }
};

}  // namespace

SpectrumWindow::SpectrumWindow(const std::string& executableDir, ScreenSize screen)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("SpectrumForm"));
    setWindowTitle(QStringLiteral("   Эхолад"));
    setFixedSize(kFormClientWidth, kFormClientHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    setFont(SansSerif8());

    form_ = std::make_unique<TSpectrumForm>(*this, executableDir, screen);

    // The lower backdrop first, so that everything else lies above it.
    auto* phaser = new PictureView(this, QStringLiteral("ImagePhaser"), QRect(0, 512, 1069, 320),
                                   art::Backdrop());
    (void)phaser;
    BuildUpperArea();
    BuildLowerArea();
    BuildMenu();

    asioTimer_ = new QTimer(this);
    asioTimer_->setObjectName(QStringLiteral("ASIOTimer"));
    connect(asioTimer_, &QTimer::timeout, this,
            [this] { Run([this] { form_->ASIOTimerTimer(); }); });
    writeFrameTimer_ = new QTimer(this);
    writeFrameTimer_->setObjectName(QStringLiteral("WriteFrameTimer"));
    connect(writeFrameTimer_, &QTimer::timeout, this,
            [this] { Run([this] { form_->WriteFrameTimerTimer(); }); });
    statusTimer_ = new QTimer(this);
    statusTimer_->setObjectName(QStringLiteral("StatusTimer"));
    connect(statusTimer_, &QTimer::timeout, this,
            [this] { Run([this] { form_->StatusTimerTimer(); }); });

    // The blocks draw into pictures the display server may still be reading
    // from their own pixels (the scope's): it has read them before a drain.
    // A drain of blocks alone changes only the view controls: only they are
    // mirrored then (at 192 kHz the blocks wake the thread 94 times a second).
    auto drain = [this] {
        AwaitPicturesRead();
        try {
            form_->DrainMessages();
        } catch (const std::exception& e) {
            ShowError(e.what());
        }
        if (form_->LastDrainOnlyBlocks()) {
            MirrorViewControls();
        } else {
            Mirror();
        }
    };
    notifier_ = new QSocketNotifier(form_->Queue().WakeFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, drain);

    // The composition before a present changes only the view controls (the
    // level captions, the phase views' and ImageSpAmp's visibility): only
    // they are mirrored after it.
    presenter_ = new Presenter(*this, *form_, images_, leds_, drain, [this] {
        try {
            form_->ComposePictures();
        } catch (const std::exception& e) {
            ShowError(e.what());
        }
        MirrorViewControls();
    });

    HandArtworkOver();
    Run([this] { form_->FormCreate(); });
    presenter_->UpdateWakeRule();
    // A key's click is a click as the mouse gives it: the form applies the
    // face behaviour, and a disabled button does nothing.
    InstallWindowKeys(*this, {[this](Button b) {
                                  if (SpeedButton* w = ButtonWidget(b)) emit w->clicked();
                              },
                              [this](const std::string& text) { ShowError(text); }});
    SetControlToolTips(*this);
}

namespace {
// The window whose close sequence runs at process exit (CloseSequenceAtExit).
SpectrumWindow* gExitWindow = nullptr;
}  // namespace

void SpectrumWindow::CloseSequenceAtExit() {
    static const bool registered = std::atexit(&SpectrumWindow::CloseAtProcessExit) == 0;
    if (registered) gExitWindow = this;
}

// Inside exit(), on the thread that called it (the toolkit's GUI thread): the
// window's widgets are not touched, only the form's close sequence runs.
void SpectrumWindow::CloseAtProcessExit() {
    SpectrumWindow* window = gExitWindow;
    gExitWindow = nullptr;
    if (window == nullptr || window->closed_ || !window->form_) return;
    std::fputs("echolad: the window ends without its close; the close sequence runs now\n", stderr);
    window->RunCloseSequence();
    window->closed_ = true;
}

bool SpectrumWindow::RunCloseSequence() {
    closing_ = true;
    bool canClose = true;
    try {
        canClose = form_->FormCloseQuery();
    } catch (const std::exception& ex) {
        ShowError(ex.what());
    }
    return canClose;
}

SpectrumWindow::~SpectrumWindow() {
    if (gExitWindow == this) gExitWindow = nullptr;
    // The notifier watches the form's descriptor: stop it before the form goes.
    delete notifier_;
    notifier_ = nullptr;
}

// Every entry point of the form runs through here: an error that a handler
// does not handle itself ends that handler and is shown in the standard
// error box; then the widgets follow the model.
template <typename F>
void SpectrumWindow::Run(F&& entryPoint) {
    try {
        entryPoint();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    Mirror();
}

// ---------------------------------------------------------------- layout

QLabel* SpectrumWindow::AddLabel(QWidget* parent, const char* name, int x, int y,
                                 const LabelState& state, bool smallFont, bool opaque,
                                 QSize fixedSize) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(smallFont ? SmallFonts7() : SansSerif8());
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setContentsMargins(0, 0, 0, 0);
    l->setTextFormat(Qt::PlainText);
    if (opaque) {
        l->setAutoFillBackground(true);
        QPalette p = l->palette();
        p.setColor(QPalette::Window, kBackground);
        l->setPalette(p);
    }
    l->move(x, y);
    LabelSlot slot;
    slot.widget = l;
    slot.state = &state;
    slot.autoSize = !fixedSize.isValid();
    if (fixedSize.isValid()) l->resize(fixedSize);
    labels_.push_back(slot);
    MirrorLabel(labels_.back());
    return l;
}

SpeedButton* SpectrumWindow::AddButton(QWidget* parent, Button b, const char* name, QRect place,
                                       const QString& label, const QString& downLabel, bool red,
                                       bool yellowText) {
    art::FaceSpec look;
    look.label = label;
    look.downLabel = downLabel;
    look.downColour = red ? art::FaceRed() : art::FaceBlue();
    look.yellowText = yellowText;
    look.width = place.width();
    look.height = place.height();
    auto* sb = new SpeedButton(parent, QString::fromLatin1(name), place, art::ButtonFaces(look));
    buttons_[static_cast<int>(b)] = sb;
    connect(sb, &SpeedButton::clicked, this, [this, b] { Run([this, b] { form_->Click(b); }); });
    return sb;
}

void SpectrumWindow::BuildUpperArea() {
    FormModel& m = form_->Model();
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PanelSpectr"));
    panel->setGeometry(0, 0, 1065, 512);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, kBackground);
    panel->setPalette(pal);

    auto* spectrum =
        new ImageView(panel, QStringLiteral("ImageSpectrum"), QRect(0, 0, 1024, 512), Qt::black);
    images_[static_cast<int>(ImageId::ImageSpectrum)] = spectrum;
    // The spectrogram moves one column per frame: the view moves what it
    // shows and copies only the new column.
    spectrum->SetScrollRule(&SpectrogramView::ShownScroll);
    controls_.push_back({spectrum, &m.ImageSpectrum});
    connect(spectrum, &ImageView::contextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(at); });

    static const char* const kFrqNames[kScaleRateCount] = {
        "ImageFrq8000",  "ImageFrq16000", "ImageFrq22050", "ImageFrq32000",
        "ImageFrq44100", "ImageFrq48000", "ImageFrq96000"};
    for (int i = 0; i < kScaleRateCount; ++i) {
        auto* v = new PictureView(panel, QString::fromLatin1(kFrqNames[i]), QRect(1024, 0, 30, 512),
                                  art::FrequencyScale(kScaleRates[i]));
        controls_.push_back({v, &m.ImageFrq[i]});
    }
    auto* level = new PictureView(panel, QStringLiteral("ImageScopeLevel"), QRect(1024, 0, 30, 512),
                                  art::ScopeLevelStrip());
    controls_.push_back({level, &m.ImageScopeLevel});

    static const char* const kUp[kScopeLevelCount] = {"LabelU1", "LabelU2", "LabelU3", "LabelU4",
                                                      "LabelU5", "LabelU6", "LabelU7"};
    static const char* const kDown[kScopeLevelCount] = {
        "LabelU1n", "LabelU2n", "LabelU3n", "LabelU4n", "LabelU5n", "LabelU6n", "LabelU7n"};
    for (int k = 0; k < kScopeLevelCount; ++k) {
        // LabelU1 at top 218 and LabelU1n at 282, 32 pixels apart outwards.
        AddLabel(panel, kUp[k], 1030, 218 - 32 * k, m.LabelU[k], true, true);
        AddLabel(panel, kDown[k], 1030, 282 + 32 * k, m.LabelUn[k], true, true);
    }

    // The sync-clock panel over the top-left corner of the view.
    panelKvarel_ = new QWidget(spectrum);
    panelKvarel_->setObjectName(QStringLiteral("PanelKvarel"));
    panelKvarel_->setGeometry(8, 8, 249, 258);
    panelKvarel_->setAutoFillBackground(true);
    QPalette black = panelKvarel_->palette();
    black.setColor(QPalette::Window, Qt::black);
    panelKvarel_->setPalette(black);
    controls_.push_back({panelKvarel_, &m.PanelKvarel});
    new PictureView(panelKvarel_, QStringLiteral("Image3"), QRect(0, 0, 249, 258),
                    art::ClockFrame());
    new PictureView(panelKvarel_, QStringLiteral("ImageKvarel"), QRect(24, 24, 201, 201),
                    art::ClockDial());
    auto* face = new ImageView(panelKvarel_, QStringLiteral("ImageClockFace"),
                               QRect(24, 24, 201, 201), QColor(0, 0, 0x80));
    images_[static_cast<int>(ImageId::ImageClockFace)] = face;
    AddButton(panelKvarel_, Button::sbReset, "sbReset", QRect(24, 235, 88, 15),
              QStringLiteral("Синхронизация"), QString(), false, false);
    auto* lamp = new PictureView(panelKvarel_, QStringLiteral("ImagePH1a"), QRect(200, 236, 9, 9),
                                 art::Lamp());
    controls_.push_back({lamp, &m.ImagePH1a});
}

void SpectrumWindow::BuildLowerArea() {
    BuildPhaseViews();
    BuildLevelMeters();
    BuildAmplitudeGraph();
    BuildViewSettings();
    BuildDriverSection();
    BuildChannelColumn();
}

// The eight phase dials in a row, hidden until the analysis shows them; a
// click on one chooses its channel as the reference.
void SpectrumWindow::BuildPhaseViews() {
    FormModel& m = form_->Model();
    static const int kDialLeft[kChannelCount] = {13, 105, 197, 289, 381, 473, 565, 657};
    for (int i = 0; i < kChannelCount; ++i) {
        const QString name = QStringLiteral("PaintBox%1").arg(i + 1);
        auto* v = new ImageView(this, name, QRect(kDialLeft[i], 525, 83, 83), Qt::black);
        const auto id = static_cast<ImageId>(static_cast<int>(ImageId::PaintBox1) + i);
        images_[static_cast<int>(id)] = v;
        viewControls_.push_back(controls_.size());
        controls_.push_back({v, &m.PaintBox[i]});
        connect(v, &ImageView::clicked, this,
                [this, i] { Run([this, i] { form_->PaintBoxClick(i + 1); }); });
    }
    // The hidden template of a phase view; its click would select channel 8.
    auto* image10 =
        new PictureView(this, QStringLiteral("Image10"), QRect(13, 525, 83, 83), art::PhaseDial());
    image10->hide();
    connect(image10, &PictureView::clicked, this,
            [this] { Run([this] { form_->PaintBoxClick(kChannelCount); }); });
}

// An LED bar and its dB readout per channel.
void SpectrumWindow::BuildLevelMeters() {
    FormModel& m = form_->Model();
    for (int i = 0; i < kChannelCount; ++i) {
        auto* led = new ImageView(this, QStringLiteral("LedDisplay%1").arg(i + 1),
                                  QRect(29, 625 + 24 * i, 271, 4), Qt::black);
        leds_[i] = led;
        levelLabels_.push_back(labels_.size());
        AddLabel(this, ("LabelA" + std::to_string(i + 1)).c_str(), 324, 633 + 24 * i, m.LabelA[i],
                 true, false, QSize(24, 11));
    }
}

// The amplitude graph with its window menu and the frequency scales under it.
void SpectrumWindow::BuildAmplitudeGraph() {
    FormModel& m = form_->Model();
    auto* amp =
        new ImageView(this, QStringLiteral("ImageSpAmp"), QRect(377, 625, 512, 142), Qt::black);
    images_[static_cast<int>(ImageId::ImageSpAmp)] = amp;
    viewControls_.push_back(controls_.size());
    controls_.push_back({amp, &m.ImageSpAmp});
    connect(amp, &ImageView::contextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(at); });

    static const char* const kKNames[kScaleRateCount] = {
        "Image8K", "Image16K", "Image22K", "Image32K", "Image44K", "Image48K", "Image96K"};
    for (int i = 0; i < kScaleRateCount; ++i) {
        auto* v = new PictureView(this, QString::fromLatin1(kKNames[i]), QRect(371, 767, 543, 14),
                                  art::HorizontalScale(kScaleRates[i]), true);
        controls_.push_back({v, &m.ImageK[i]});
    }
}

// The gain, interpolation and offset bars with their captions, the window's
// name, and the view buttons x100, Spectrum and Pause.
void SpectrumWindow::BuildViewSettings() {
    FormModel& m = form_->Model();
    AddLabel(this, "LabelSensor", 377, 788, m.LabelSensor, false, false);
    AddLabel(this, "LabelMas", 545, 788, m.LabelMas, false, false);
    AddLabel(this, "LabelCenter", 669, 788, m.LabelCenter, false, false);
    AddLabel(this, "LabelWindow", 795, 788, m.LabelWindow, false, false);

    struct BarPlace {
        Bar bar;
        const char* name;
        QRect place;
    };
    static const BarPlace kBars[3] = {{Bar::SensorBar, "SensorBar", QRect(377, 804, 116, 17)},
                                      {Bar::MasBar, "MasBar", QRect(545, 804, 114, 17)},
                                      {Bar::CenterBar, "CenterBar", QRect(669, 804, 114, 17)}};
    for (const BarPlace& bp : kBars) {
        const RangeBarState& s = form_->BarState(bp.bar);
        auto* bar =
            new RangeBar(this, QString::fromLatin1(bp.name), bp.place, s.min, s.max, s.position);
        bars_[static_cast<int>(bp.bar)] = bar;
        const Bar which = bp.bar;
        connect(bar, &RangeBar::mouseDown, this, [this, which](Qt::MouseButton b) {
            Run([this, which, b] { form_->BarMouseDown(which, ToMouseButton(b)); });
        });
        connect(bar, &RangeBar::positionRequested, this, [this, which](int p) {
            Run([this, which, p] { form_->SetBarPosition(which, p); });
        });
    }

    AddButton(this, Button::sbX100, "sbX100", QRect(504, 805, 30, 15), QStringLiteral("x100"),
              QString(), true, false);
    AddButton(this, Button::sbSpectrum, "sbSpectrum", QRect(797, 805, 50, 15),
              QStringLiteral("Спектр"), QString(), false, false);
    AddButton(this, Button::sbPause, "sbPause", QRect(855, 805, 50, 15), QStringLiteral("Пауза"),
              QString(), true, false);
}

// Capture, fragment, recording and the driver: the status labels, the
// buttons and the driver list.
void SpectrumWindow::BuildDriverSection() {
    FormModel& m = form_->Model();
    AddLabel(this, "lblBufferSize", 761, 548, m.lblBufferSize, false, false);
    driverRateLabel_ = AddLabel(this, "LabelSPR", 761, 564, m.LabelSPR, false, false);
    AddButton(this, Button::sbASIO, "sbASIO", QRect(760, 525, 50, 15), QStringLiteral("ASIO"),
              QString(), false, false);
    AddButton(this, Button::sbFrame, "sbFrame", QRect(816, 525, 62, 15), QStringLiteral("Фрагмент"),
              QStringLiteral("Запись"), true, false);
    AddButton(this, Button::sbRecord, "sbRecord", QRect(884, 525, 50, 15), QStringLiteral("Запись"),
              QString(), true, false);
    AddButton(this, Button::sbDriver, "sbDriver", QRect(884, 549, 50, 15),
              QStringLiteral("Драйвер"), QString(), false, false);

    driverCombo_ = new DriverComboBox(this);
    driverCombo_->setObjectName(QStringLiteral("DriverCombo"));
    driverCombo_->setGeometry(760, 585, 174, 21);
    driverCombo_->setEditable(false);
    driverCombo_->setFont(SansSerif8());
    driverCombo_->setFocusPolicy(Qt::ClickFocus);
    driverCombo_->setStyleSheet(
        QStringLiteral("QComboBox { background: #101010; color: #CECBCE; border: 1px solid #3A3A3A;"
                       " border-radius: 2px; padding: 0px 4px; }"
                       "QComboBox:disabled { color: #6A6A6A; border-color: #262626; }"
                       "QComboBox::drop-down { width: 15px; border-left: 1px solid #2C2C2C; }"
                       "QComboBox QAbstractItemView { background: #101010; color: #CECBCE;"
                       " selection-background-color: #2462D6; selection-color: #FFFFFF;"
                       " border: 1px solid #3A3A3A; outline: 0; }"
                       "QComboBox QAbstractItemView::item { min-height: 13px; max-height: 13px;"
                       " padding: 0px 2px; }"
                       // A list that opens below the box, not over the current line.
                       "QComboBox { combobox-popup: 0; }"));
    driverCombo_->setItemDelegate(new DriverItemDelegate(driverCombo_));
    connect(driverCombo_, &QComboBox::activated, this,
            [this](int index) { Run([this, index] { form_->DriverComboSelect(index); }); });
}

// A channel button and a mute button per channel, then all channels, the
// phase switch, real time and close.
void SpectrumWindow::BuildChannelColumn() {
    for (int i = 0; i < kChannelCount; ++i) {
        const auto ch = static_cast<Button>(static_cast<int>(Button::sbChannel1) + i);
        const auto mute = static_cast<Button>(static_cast<int>(Button::sbMute1) + i);
        AddButton(this, ch, ("sbChannel" + std::to_string(i + 1)).c_str(),
                  QRect(952, 525 + 24 * i, 65, 15), QStringLiteral("Канал %1").arg(i + 1),
                  QString(), false, false);
        AddButton(this, mute, ("sbMute" + std::to_string(i + 1)).c_str(),
                  QRect(1026, 525 + 24 * i, 30, 15), QStringLiteral("Mute"), QString(), true,
                  false);
    }
    AddButton(this, Button::sbChannelAll, "sbChannelAll", QRect(952, 721, 104, 15),
              QStringLiteral("Все каналы"), QString(), false, true);
    AddButton(this, Button::sbDrawPhase, "sbDrawPhase", QRect(952, 749, 104, 15),
              QStringLiteral("Фаза всех каналов"), QString(), false, true);
    AddButton(this, Button::sbRealTime, "sbRealTime", QRect(952, 777, 104, 15),
              QStringLiteral("Реальное время"), QString(), false, true);
    AddButton(this, Button::sbClose, "sbClose", QRect(952, 805, 104, 15), QStringLiteral("Закрыть"),
              QString(), false, false);
}

void SpectrumWindow::BuildMenu() {
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("PopupMenuWindow"));
    menu_->setStyleSheet(QStringLiteral(
        "QMenu { background: #1C1C1C; color: #CECBCE; border: 1px solid #3A3A3A; padding: 2px; }"
        "QMenu::item { padding: 3px 18px 3px 22px; }"
        "QMenu::item:selected { background: #2462D6; color: #FFFFFF; }"
        "QMenu::indicator { width: 8px; height: 8px; left: 7px; border-radius: 4px; }"
        "QMenu::indicator:unchecked { background: transparent; border: 1px solid transparent; }"
        "QMenu::indicator:checked { background: #FFE040; border: 1px solid #806A10; }"));
    auto* group = new QActionGroup(menu_);
    group->setExclusive(true);
    const FormModel& m = form_->Model();
    for (int i = 0; i < kWindowMenuCount; ++i) {
        auto* a = menu_->addAction(QString::fromStdString(m.WindowMenu[i].caption));
        a->setObjectName(QString::fromLatin1(kWindowMenu[i].name));
        // One radio group whose items check themselves (through the model).
        // The last item stays outside it and is never checked: it is only
        // checkable so that its text lines up with the others.
        a->setCheckable(true);
        a->setChecked(m.WindowMenu[i].checked);
        if (i < WindowMenuItem::N1) group->addAction(a);
        menuItems_[i] = a;
        connect(a, &QAction::triggered, this,
                [this, i] { Run([this, i] { form_->WindowMenuClick(i); }); });
    }
}

void SpectrumWindow::HandArtworkOver() {
    const QImage dial = art::ClockDial();
    const QImage phase = art::PhaseDial();
    const QImage lamp = art::Lamp();
    form_->SetArtwork(Artwork::ImageKvarel, ViewOf(dial));
    form_->SetArtwork(Artwork::Image10, ViewOf(phase));
    form_->SetArtwork(Artwork::ImagePH1a, ViewOf(lamp));
}

// ---------------------------------------------------------------- mirror

void SpectrumWindow::MirrorLabel(LabelSlot& slot) {
    const LabelState& s = *slot.state;
    if (s.caption != slot.caption) {
        slot.caption = s.caption;
        slot.widget->setText(QString::fromStdString(s.caption));
        if (slot.autoSize) slot.widget->adjustSize();
    }
    if (s.colour != slot.colour) {
        slot.colour = s.colour;
        QPalette p = slot.widget->palette();
        p.setColor(QPalette::WindowText, FromBgr(s.colour));
        slot.widget->setPalette(p);
    }
    SetShown(slot.widget, s.visible);
    SetActive(slot.widget, s.enabled);
}

void SpectrumWindow::MirrorTimer(QTimer* timer, const TimerState& state) {
    const bool enabled = state.enabled;
    if (timer->interval() != state.interval) timer->setInterval(state.interval);
    if (enabled && !timer->isActive()) timer->start();
    if (!enabled && timer->isActive()) timer->stop();
}

void SpectrumWindow::MirrorViewControls() {
    if (mirroring_ || !form_) return;
    for (const size_t i : levelLabels_) MirrorLabel(labels_[i]);
    for (const size_t i : viewControls_) SetShown(controls_[i].widget, controls_[i].state->visible);
}

void SpectrumWindow::Mirror() {
    if (mirroring_ || !form_) return;
    mirroring_ = true;
    FormModel& m = form_->Model();

    for (int i = 0; i < kButtonCount; ++i) {
        SpeedButton* b = buttons_[i];
        if (b == nullptr) continue;
        const SpeedButtonState& s = form_->ButtonState(static_cast<Button>(i));
        b->SetShown(s.visible);
        b->SetActive(s.enabled);
        b->SetDown(s.down);
    }
    for (LabelSlot& slot : labels_) MirrorLabel(slot);
    for (const ControlSlot& c : controls_) {
        SetShown(c.widget, c.state->visible);
        SetActive(c.widget, c.state->enabled);
    }
    for (int i = 0; i < 3; ++i) {
        const RangeBarState& s = form_->BarState(static_cast<Bar>(i));
        bars_[i]->SetState(s.min, s.max, s.position);
        bars_[i]->SetShown(s.visible);
        bars_[i]->SetActive(s.enabled);
    }

    // Driver list.
    if (m.DriverCombo.items != comboItems_) {
        comboItems_ = m.DriverCombo.items;
        const QSignalBlocker block(driverCombo_);
        driverCombo_->clear();
        for (const std::string& item : comboItems_) {
            driverCombo_->addItem(QString::fromStdString(item));
        }
        driverCombo_->setCurrentIndex(-1);
    }
    if (driverCombo_->currentIndex() != m.DriverCombo.itemIndex) {
        const QSignalBlocker block(driverCombo_);
        driverCombo_->setCurrentIndex(m.DriverCombo.itemIndex);
    }
    SetShown(driverCombo_, m.DriverCombo.visible);
    SetActive(driverCombo_, m.DriverCombo.enabled);

    for (int i = 0; i <= WindowMenuItem::N1; ++i) {
        if (menuItems_[i]->isChecked() != m.WindowMenu[i].checked) {
            menuItems_[i]->setChecked(m.WindowMenu[i].checked);
        }
    }

    MirrorTimer(asioTimer_, m.ASIOTimer);
    MirrorTimer(writeFrameTimer_, m.WriteFrameTimer);
    MirrorTimer(statusTimer_, m.StatusTimer);
    if (m.captureStatus != shownStatus_) {
        shownStatus_ = m.captureStatus;
        ShowCaptureStatus(*this, shownStatus_);
    }
    if (driverRateLabel_->width() > kDriverLabelMaxWidth) KeepDriverLabelInPlace(*this);
    mirroring_ = false;
}

// ---------------------------------------------------------------- FormHost

void SpectrumWindow::ProcessMessages() {
    AwaitPicturesRead();  // as for every drain (see the constructor)
    form_->DrainMessages();
}

// The boxes are opened, not run: no event loop of their own, so the window's
// loop goes on (the driver's messages, the presents, a termination signal)
// while one waits for its OK. Each text also goes to stderr.
void SpectrumWindow::ShowBox(int icon, const std::string& text) {
    std::fprintf(stderr, "echolad: %s\n", text.c_str());
    if (closing_) return;
    auto* box =
        new QMessageBox(static_cast<QMessageBox::Icon>(icon), kTitle, QString::fromStdString(text),
                        QMessageBox::Ok, isVisible() ? this : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void SpectrumWindow::ShowInformation(const std::string& text) {
    ShowBox(QMessageBox::Information, text);
}

void SpectrumWindow::ShowError(const std::string& text) {
    ShowBox(QMessageBox::Critical, text);
}

void SpectrumWindow::CloseWindow() {
    // Queued, so that the close query never runs inside the handler that asked.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- window events

void SpectrumWindow::FollowScreens() {
    followScreens_ = true;
    form_->SetScreens(ScreenAreas());
}

void SpectrumWindow::setVisible(bool visible) {
    if (visible && !placed_) {
        placed_ = true;
        // Not yet framed: the frame the window manager says it will put
        // around the window, so that the window is placed and cut with it.
        outerSize_ = QSize(kFormClientWidth, kFormClientHeight) + ExpectedFrameSize();
        form_->SetOuterSize(outerSize_.width(), outerSize_.height());
        form_->SetScrollBarExtent(ScrollBarExtent(*this));
        Run([this] {
            form_->FormShow();
            if (afterFormShow_) afterFormShow_(*form_);
        });
        // Before the window exists, a window's position is its frame's; once
        // it is framed, so is every later move.
        ApplyPlacement();
        if (followScreens_)
            WatchScreens(*this, [this] {
                form_->SetScreens(ScreenAreas());
                PlaceAgain();
            });
    }
    QWidget::setVisible(visible);
}

void SpectrumWindow::ApplyPlacement() {
    const WindowRect& place = form_->Placement();
    const QSize frame = outerSize_ - QSize(kFormClientWidth, kFormClientHeight);
    FitClientArea(*this, QSize(kFormClientWidth, kFormClientHeight),
                  QSize(place.Width - frame.width(), place.Height - frame.height()));
    move(place.Left, place.Top);
}

void SpectrumWindow::PlaceAgain() {
    if (closed_) return;
    outerSize_ = QSize(kFormClientWidth, kFormClientHeight) + FrameSize(*this);
    form_->SetOuterSize(outerSize_.width(), outerSize_.height());
    form_->PlaceAgain();
    ApplyPlacement();
}

void SpectrumWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (shown_) return;
    shown_ = true;
    presenter_->Start();
}

void SpectrumWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (!shown_ || closed_) return;
    form_->WindowMoved(x(), y());  // the frame's position
    // A window manager reports its frame once the window is mapped: the
    // window, frame included, may no longer fit where it is.
    // A window not framed yet (no frame known while one is expected) waits
    // for its frame.
    const QSize frame = FrameSize(*this);
    const bool expected = outerSize_ != QSize(kFormClientWidth, kFormClientHeight);
    if (frame.isEmpty() && expected) return;
    if (QSize(kFormClientWidth, kFormClientHeight) + frame != outerSize_) PlaceAgain();
}

void SpectrumWindow::closeEvent(QCloseEvent* e) {
    if (closed_) return e->accept();
    if (!RunCloseSequence()) return e->ignore();
    closed_ = true;
    presenter_->Stop();
    e->accept();
}

}  // namespace echolad
