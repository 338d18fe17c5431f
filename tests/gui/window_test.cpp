// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt window on the offscreen platform: every control at its place with
// its name and start state, the speed-button groups, the range bars, the
// window menu and the image views' repaint rule.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/form/spectrum_form.h"
#include "app/shell/image_view.h"
#include "app/shell/range_bar.h"
#include "app/shell/screen_fit.h"
#include "app/shell/shell_setup.h"
#include "app/shell/spectrum_window.h"
#include "app/shell/speed_button.h"
#include "app/shell/window_keys.h"
#include "assets/artwork.h"
#include "capture/store.h"
#include "display/block_analysis.h"
#include "display/spectrogram_view.h"
#include "shared_state/view_state.h"
#include "tests/support/gui_app.h"

namespace echolad {
namespace {

QApplication* App() {
    return &test::TestApplication();
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        ResetViewState();
        ASSERT_TRUE(test::MakePortable(dir_));
        window_ = test::ShowWindow(dir_, ScreenSize{1920, 1080});
    }
    void TearDown() override {
        window_->close();
        window_.reset();
        ResetViewState();
    }

    template <typename T = QWidget>
    T* Find(const char* name) {
        T* w = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    SpeedButton* Btn(const char* name) { return Find<SpeedButton>(name); }
    void Click(QWidget* w, Qt::MouseButton b = Qt::LeftButton, QPoint at = QPoint()) {
        QTest::mouseClick(w, b, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
        QCoreApplication::processEvents();
    }
    FormModel& Model() { return window_->Form().Model(); }

    QTemporaryDir dir_;
    std::unique_ptr<SpectrumWindow> window_;
};

struct Place {
    const char* name;
    const char* parent;
    int x, y, w, h;
};

// The layout, control by control: parent, place and size.
const Place kLayout[] = {
    {"PanelSpectr", "SpectrumForm", 0, 0, 1065, 512},
    {"ImageSpectrum", "PanelSpectr", 0, 0, 1024, 512},
    {"ImageFrq8000", "PanelSpectr", 1024, 0, 30, 512},
    {"ImageFrq16000", "PanelSpectr", 1024, 0, 30, 512},
    {"ImageFrq22050", "PanelSpectr", 1024, 0, 30, 512},
    {"ImageFrq32000", "PanelSpectr", 1024, 0, 30, 512},
    {"ImageFrq44100", "PanelSpectr", 1024, 0, 30, 512},
    {"ImageFrq48000", "PanelSpectr", 1024, 0, 30, 512},
    {"ImageFrq96000", "PanelSpectr", 1024, 0, 30, 512},
    {"ImageScopeLevel", "PanelSpectr", 1024, 0, 30, 512},
    {"PanelKvarel", "ImageSpectrum", 8, 8, 249, 258},
    {"Image3", "PanelKvarel", 0, 0, 249, 258},
    {"ImageKvarel", "PanelKvarel", 24, 24, 201, 201},
    {"ImageClockFace", "PanelKvarel", 24, 24, 201, 201},
    {"sbReset", "PanelKvarel", 24, 235, 88, 15},
    {"ImagePH1a", "PanelKvarel", 200, 236, 9, 9},
    {"ImagePhaser", "SpectrumForm", 0, 512, 1069, 320},
    {"PaintBox1", "SpectrumForm", 13, 525, 83, 83},
    {"PaintBox2", "SpectrumForm", 105, 525, 83, 83},
    {"PaintBox3", "SpectrumForm", 197, 525, 83, 83},
    {"PaintBox4", "SpectrumForm", 289, 525, 83, 83},
    {"PaintBox5", "SpectrumForm", 381, 525, 83, 83},
    {"PaintBox6", "SpectrumForm", 473, 525, 83, 83},
    {"PaintBox7", "SpectrumForm", 565, 525, 83, 83},
    {"PaintBox8", "SpectrumForm", 657, 525, 83, 83},
    {"Image10", "SpectrumForm", 13, 525, 83, 83},
    {"LedDisplay1", "SpectrumForm", 29, 625, 271, 4},
    {"LedDisplay4", "SpectrumForm", 29, 697, 271, 4},
    {"LedDisplay8", "SpectrumForm", 29, 793, 271, 4},
    {"ImageSpAmp", "SpectrumForm", 377, 625, 512, 142},
    {"Image8K", "SpectrumForm", 371, 767, 543, 14},
    {"Image96K", "SpectrumForm", 371, 767, 543, 14},
    {"SensorBar", "SpectrumForm", 377, 804, 116, 17},
    {"sbX100", "SpectrumForm", 504, 805, 30, 15},
    {"MasBar", "SpectrumForm", 545, 804, 114, 17},
    {"CenterBar", "SpectrumForm", 669, 804, 114, 17},
    {"sbSpectrum", "SpectrumForm", 797, 805, 50, 15},
    {"sbPause", "SpectrumForm", 855, 805, 50, 15},
    {"sbASIO", "SpectrumForm", 760, 525, 50, 15},
    {"sbFrame", "SpectrumForm", 816, 525, 62, 15},
    {"sbRecord", "SpectrumForm", 884, 525, 50, 15},
    {"sbDriver", "SpectrumForm", 884, 549, 50, 15},
    {"DriverCombo", "SpectrumForm", 760, 585, 174, 21},
    {"sbChannel1", "SpectrumForm", 952, 525, 65, 15},
    {"sbChannel5", "SpectrumForm", 952, 621, 65, 15},
    {"sbChannel8", "SpectrumForm", 952, 693, 65, 15},
    {"sbMute1", "SpectrumForm", 1026, 525, 30, 15},
    {"sbMute8", "SpectrumForm", 1026, 693, 30, 15},
    {"sbChannelAll", "SpectrumForm", 952, 721, 104, 15},
    {"sbDrawPhase", "SpectrumForm", 952, 749, 104, 15},
    {"sbRealTime", "SpectrumForm", 952, 777, 104, 15},
    {"sbClose", "SpectrumForm", 952, 805, 104, 15},
};

TEST_F(WindowTest, WindowIsFixedWithItsCaptionAndBackground) {
    EXPECT_EQ(window_->objectName(), "SpectrumForm");
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("   Эхолад"));
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("Эхолад"));
    EXPECT_EQ(window_->size(), QSize(1069, 832));
    EXPECT_EQ(window_->minimumSize(), QSize(1069, 832));
    EXPECT_EQ(window_->maximumSize(), QSize(1069, 832));
    const Qt::WindowFlags f = window_->windowFlags();
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
    EXPECT_EQ(window_->palette().color(QPalette::Window), QColor(0x10, 0x10, 0x10));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST_F(WindowTest, EveryControlAtItsPlace) {
    for (const Place& p : kLayout) {
        QWidget* w = Find(p.name);
        if (w == nullptr) continue;
        EXPECT_EQ(w->geometry(), QRect(p.x, p.y, p.w, p.h)) << p.name;
        ASSERT_NE(w->parentWidget(), nullptr) << p.name;
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(p.parent)) << p.name;
    }
    // Channel and mute buttons and the meters follow their 24-pixel rows.
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(Find(("sbChannel" + n).c_str())->geometry(), QRect(952, 525 + 24 * i, 65, 15));
        EXPECT_EQ(Find(("sbMute" + n).c_str())->geometry(), QRect(1026, 525 + 24 * i, 30, 15));
        EXPECT_EQ(Find(("LedDisplay" + n).c_str())->geometry(), QRect(29, 625 + 24 * i, 271, 4));
        EXPECT_EQ(Find(("LabelA" + n).c_str())->pos(), QPoint(324, 633 + 24 * i));
    }
    // The level labels: 32 pixels apart around the view's centre line.
    for (int k = 1; k <= 7; ++k) {
        const std::string n = std::to_string(k);
        EXPECT_EQ(Find(("LabelU" + n).c_str())->pos(), QPoint(1030, 250 - 32 * k));
        EXPECT_EQ(Find(("LabelU" + n + "n").c_str())->pos(), QPoint(1030, 250 + 32 * k));
    }
    const struct {
        const char* name;
        QPoint at;
    } labels[] = {{"LabelSensor", {377, 788}},   {"LabelMas", {545, 788}},
                  {"LabelCenter", {669, 788}},   {"LabelWindow", {795, 788}},
                  {"lblBufferSize", {761, 548}}, {"LabelSPR", {761, 564}}};
    for (const auto& l : labels) EXPECT_EQ(Find(l.name)->pos(), l.at) << l.name;
}

TEST_F(WindowTest, FirstStartWithoutSettings) {
    // Spectrum view: the 8 kHz scales shown, the scope's level scale hidden.
    EXPECT_TRUE(Find("ImageFrq8000")->isVisible());
    EXPECT_TRUE(Find("Image8K")->isVisible());
    for (const char* n : {"ImageFrq16000", "ImageFrq48000", "Image16K", "Image48K",
                          "ImageScopeLevel", "LabelU1", "LabelU7n"}) {
        EXPECT_FALSE(Find(n)->isVisible()) << n;
    }
    // Dimmed scope captions, the label colours as laid out.
    auto colour = [&](const char* n) {
        return Find<QLabel>(n)->palette().color(QPalette::WindowText);
    };
    EXPECT_EQ(colour("LabelMas"), QColor(0x40, 0x40, 0x40));
    EXPECT_EQ(colour("LabelCenter"), QColor(0x40, 0x40, 0x40));
    EXPECT_EQ(colour("LabelA1"), QColor(0xCE, 0xCB, 0xCE));
    EXPECT_EQ(Find<QLabel>("LabelA1")->text(), "-90.3");
    // With no driver open the driver labels are empty.
    EXPECT_EQ(Find<QLabel>("lblBufferSize")->text(), "");
    EXPECT_EQ(Find<QLabel>("LabelSPR")->text(), "");
    // Phase views, amplitude plot and the clock panel hidden.
    for (const char* n : {"PaintBox1", "PaintBox8", "ImageSpAmp", "PanelKvarel", "Image10"}) {
        EXPECT_FALSE(Find(n)->isVisible()) << n;
    }
    // Buttons: capture switched off, views down as laid out.
    EXPECT_FALSE(Btn("sbASIO")->isEnabled());
    EXPECT_FALSE(Btn("sbDriver")->isEnabled());
    EXPECT_FALSE(Btn("sbRecord")->isEnabled());
    EXPECT_FALSE(Btn("sbFrame")->isEnabled());
    EXPECT_EQ(Btn("sbASIO")->FaceIndex(), 1);
    EXPECT_TRUE(Btn("sbSpectrum")->IsDown());
    EXPECT_EQ(Btn("sbSpectrum")->FaceIndex(), 3);
    EXPECT_TRUE(Btn("sbChannelAll")->IsDown());
    EXPECT_TRUE(Btn("sbDrawPhase")->IsDown());
    EXPECT_FALSE(Btn("sbRealTime")->IsDown());
    EXPECT_EQ(Btn("sbClose")->FaceIndex(), 0);
    // No driver line selected.
    EXPECT_EQ(Find<QComboBox>("DriverCombo")->currentIndex(), -1);
    EXPECT_EQ(Find<QComboBox>("DriverCombo")->count(),
              static_cast<int>(Model().DriverCombo.items.size()));
    // The menu checks Hamming; the automatic connection is armed.
    EXPECT_TRUE(window_->findChild<QAction*>("pmHamming")->isChecked());
    EXPECT_TRUE(window_->findChild<QTimer*>("ASIOTimer")->isActive());
    EXPECT_EQ(window_->findChild<QTimer*>("ASIOTimer")->interval(), 100);
    EXPECT_FALSE(window_->findChild<QTimer*>("WriteFrameTimer")->isActive());
}

// The driver list opens below the box, its lines 13 pixels high.
TEST_F(WindowTest, DriverListOpensBelowWithThirteenPixelLines) {
    auto* combo = Find<QComboBox>("DriverCombo");
    ASSERT_NE(combo, nullptr);
    ASSERT_GT(combo->count(), 0);
    combo->setEnabled(true);
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), 13);
    const QPoint listTop = list->mapToGlobal(QPoint(0, 0));
    const QPoint comboBottom = combo->mapToGlobal(QPoint(0, combo->height()));
    EXPECT_GE(listTop.y(), comboBottom.y() - 1);
    combo->hidePopup();
}

TEST_F(WindowTest, ChannelButtonsFormOneRadioGroup) {
    Click(Btn("sbChannel3"));
    EXPECT_TRUE(Btn("sbChannel3")->IsDown());
    EXPECT_FALSE(Btn("sbChannelAll")->IsDown());
    EXPECT_EQ(SelectedChannel.load(), 3);
    // A button already down stays down: the group never has all buttons up.
    Click(Btn("sbChannel3"));
    EXPECT_TRUE(Btn("sbChannel3")->IsDown());
    EXPECT_EQ(SelectedChannel.load(), 3);
    Click(Btn("sbChannelAll"));
    EXPECT_TRUE(Btn("sbChannelAll")->IsDown());
    for (int i = 1; i <= 8; ++i) {
        EXPECT_FALSE(Btn(("sbChannel" + std::to_string(i)).c_str())->IsDown()) << i;
    }
    EXPECT_EQ(SelectedChannel.load(), kAllChannels);
}

TEST_F(WindowTest, TogglesPushButtonsAndDisabledButtons) {
    // Mute buttons are independent toggles.
    Click(Btn("sbMute3"));
    EXPECT_TRUE(Btn("sbMute3")->IsDown());
    EXPECT_EQ(Btn("sbMute3")->FaceIndex(), 3);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(MuteFlags[i].load(), i == 2 ? 1 : 0) << i;
    Click(Btn("sbMute5"));
    Click(Btn("sbMute3"));
    EXPECT_FALSE(Btn("sbMute3")->IsDown());
    EXPECT_EQ(MuteFlags[2].load(), 0);
    EXPECT_EQ(MuteFlags[4].load(), 1);

    // The view toggle switches the scales to the scope's.
    Click(Btn("sbSpectrum"));
    EXPECT_FALSE(Btn("sbSpectrum")->IsDown());
    EXPECT_TRUE(Find("ImageScopeLevel")->isVisible());
    EXPECT_TRUE(Find("LabelU7")->isVisible());
    EXPECT_FALSE(Find("ImageFrq8000")->isVisible());
    Click(Btn("sbSpectrum"));
    EXPECT_TRUE(Btn("sbSpectrum")->IsDown());
    EXPECT_FALSE(Find("ImageScopeLevel")->isVisible());

    // The clock panel follows sbRealTime.
    Click(Btn("sbRealTime"));
    EXPECT_TRUE(Find("PanelKvarel")->isVisible());
    Click(Btn("sbRealTime"));
    EXPECT_FALSE(Find("PanelKvarel")->isVisible());

    // A push button shows its pressed face only while held, never latches.
    SpeedButton* reset = Btn("sbReset");
    Click(Btn("sbRealTime"));
    QTest::mousePress(reset, Qt::LeftButton, Qt::NoModifier, reset->rect().center());
    EXPECT_EQ(reset->FaceIndex(), 2);
    QTest::mouseRelease(reset, Qt::LeftButton, Qt::NoModifier, reset->rect().center());
    EXPECT_EQ(reset->FaceIndex(), 0);
    EXPECT_FALSE(reset->IsDown());

    // A press dragged off the button is no click.
    SpeedButton* x100 = Btn("sbX100");
    QSignalSpy spy(x100, &SpeedButton::clicked);
    QTest::mousePress(x100, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 40), x100->mapToGlobal(QPointF(80, 40)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(x100, &move);
    QTest::mouseRelease(x100, Qt::LeftButton, Qt::NoModifier, QPoint(80, 40));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(x100->IsDown());

    // A disabled button takes no click.
    QSignalSpy asio(Btn("sbASIO"), &SpeedButton::clicked);
    Click(Btn("sbASIO"));
    EXPECT_EQ(asio.count(), 0);
    EXPECT_FALSE(Btn("sbASIO")->IsDown());
}

TEST_F(WindowTest, GainBarRightClickAndX100) {
    RangeBar* bar = Find<RangeBar>("SensorBar");
    QLabel* label = Find<QLabel>("LabelSensor");
    // Right-click resets the gain to 1.00 with x100 up (position 100) ...
    Click(bar, Qt::RightButton);
    EXPECT_EQ(bar->Position(), 100);
    EXPECT_EQ(label->text(), QStringLiteral("Усиление 1.00"));
    // ... and with x100 down (position 1).
    Click(Btn("sbX100"));
    EXPECT_EQ(label->text(), QStringLiteral("Усиление 100.00"));
    Click(bar, Qt::RightButton);
    EXPECT_EQ(bar->Position(), 1);
    EXPECT_EQ(label->text(), QStringLiteral("Усиление 1.00"));
    EXPECT_TRUE(bar->hasFocus());
}

TEST_F(WindowTest, BarArrowsPageAndDrag) {
    RangeBar* bar = Find<RangeBar>("MasBar");
    ASSERT_EQ(bar->Position(), 4);
    // The right arrow steps by one, the left one back; the range clamps.
    Click(bar, Qt::LeftButton, QPoint(bar->width() - 4, 8));
    EXPECT_EQ(bar->Position(), 5);
    EXPECT_EQ(ScopeMas, 5);
    Click(bar, Qt::LeftButton, QPoint(4, 8));
    Click(bar, Qt::LeftButton, QPoint(4, 8));
    EXPECT_EQ(bar->Position(), 4);
    // A click on the track right of the handle pages by 10.
    const QRect h = bar->HandleRect();
    Click(bar, Qt::LeftButton, QPoint(bar->TrackRect().right() - 2, 8));
    EXPECT_EQ(bar->Position(), 14);
    EXPECT_EQ(Find<QLabel>("LabelMas")->text(), QStringLiteral("Интерполяция 1:3.50"));
    // Dragging the handle to the right end reaches the maximum.
    const QRect h2 = bar->HandleRect();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, h2.center());
    QMouseEvent move(QEvent::MouseMove, QPointF(bar->width() + 50, 8),
                     bar->mapToGlobal(QPointF(bar->width() + 50, 8)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() + 50, 8));
    EXPECT_EQ(bar->Position(), 80);
    EXPECT_GT(bar->HandleRect().left(), h.left());
    // Right-click resets the interpolation to 4.
    Click(bar, Qt::RightButton);
    EXPECT_EQ(bar->Position(), 4);
    EXPECT_EQ(ScopeMas, 4);

    RangeBar* center = Find<RangeBar>("CenterBar");
    Click(center, Qt::LeftButton, QPoint(center->TrackRect().left() + 1, 8));
    EXPECT_EQ(center->Position(), -10);
    Click(center, Qt::RightButton);
    EXPECT_EQ(center->Position(), 0);
    EXPECT_EQ(Find<QLabel>("LabelCenter")->text(), QStringLiteral("Смещение 0"));
}

TEST_F(WindowTest, WindowMenuIsOneRadioGroupWithAnInertLastItem) {
    QMenu* menu = window_->WindowMenu();
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 11);
    const char* const captions[11] = {"Прямоугольное окно",
                                      "Треугольное окно (Барлетт)",
                                      "Синусоидальное окно",
                                      "Окно Гаусса",
                                      "Окно Ланцоша",
                                      "Окно Хемминга",
                                      "Окно Ханна",
                                      "Окно Блэкмана",
                                      "Окно Натталла",
                                      "Окно с плоской вершиной",
                                      "Окно Пользователя (зеркало)"};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(items[i]->text(), QString::fromUtf8(captions[i])) << i;

    items[6]->trigger();  // pmHann
    QCoreApplication::processEvents();
    EXPECT_TRUE(items[6]->isChecked());
    EXPECT_FALSE(items[5]->isChecked());
    EXPECT_EQ(WindowKind, 5);
    EXPECT_EQ(Find<QLabel>("LabelWindow")->text(), QStringLiteral("Окно Ханна"));

    items[10]->trigger();  // N1: nothing, and it never shows a check mark
    QCoreApplication::processEvents();
    EXPECT_FALSE(items[10]->isChecked());
    EXPECT_TRUE(items[6]->isChecked());
    EXPECT_EQ(WindowKind, 5);
    int checked = 0;
    for (QAction* a : items) checked += a->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);

    // The menu pops up on the spectrum view and on the amplitude plot.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
    QApplication::sendEvent(Find("ImageSpectrum"), &ev);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    QApplication::sendEvent(Find("ImageSpAmp"), &ev);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
}

TEST_F(WindowTest, ImageViewRepaintsOnlyWhenTheRevisionChanges) {
    QWidget host;
    host.resize(100, 100);
    auto* view = new ImageView(&host, "view", QRect(0, 0, 64, 32), Qt::black);
    host.show();
    QCoreApplication::processEvents();
    Bitmap bm(64, 32, Rgb(10, 20, 30));
    view->SetImage(bm.View());
    QImage grabbed = view->grab().toImage();
    EXPECT_EQ(grabbed.pixel(5, 5) & 0xFFFFFFu, 0x0A141Eu);
    QCoreApplication::processEvents();
    const uint64_t painted = view->PaintCount();

    // The same revision: no repaint requested.
    view->SetImage(bm.View());
    QCoreApplication::processEvents();
    EXPECT_EQ(view->PaintCount(), painted);

    // A drawing call moves the revision: one repaint shows the new pixels.
    bm.FillRect(Rect{0, 0, 64, 32}, Rgb(200, 0, 0));
    view->SetImage(bm.View());
    QCoreApplication::processEvents();
    EXPECT_GT(view->PaintCount(), painted);
    grabbed = view->grab().toImage();
    EXPECT_EQ(grabbed.pixel(5, 5) & 0xFFFFFFu, 0xC80000u);

    // A real paint copies the rows straight into the window's backing store,
    // within the view's own rectangle only.
    const uint64_t direct = view->DirectBlits();
    view->repaint();
    EXPECT_GT(view->DirectBlits(), direct);
    QPaintDevice* device = host.backingStore()->paintDevice();
    ASSERT_EQ(device->devType(), QInternal::Image);
    const QImage& store = *static_cast<QImage*>(device);
    EXPECT_EQ(store.pixel(5, 5) & 0xFFFFFFu, 0xC80000u);
    EXPECT_EQ(store.pixel(63, 31) & 0xFFFFFFu, 0xC80000u);
    EXPECT_NE(store.pixel(64, 5) & 0xFFFFFFu, 0xC80000u);
    EXPECT_NE(store.pixel(5, 32) & 0xFFFFFFu, 0xC80000u);
}

TEST_F(WindowTest, PhaseViewClickChoosesTheReference) {
    // The dials are hidden until the analysis shows them; a shown one passes
    // its click on as the reference channel.
    QWidget* dial = Find("PaintBox4");
    Model().PaintBox[3].visible = true;
    window_->Mirror();
    ASSERT_TRUE(dial->isVisible());
    Click(dial);
    EXPECT_EQ(MasterPhase, 4);
}

TEST_F(WindowTest, MessageBoxesOfTheHost) {
    // The standard error box and the information box: the application's
    // title, the text, one OK button. The box is opened without a loop of
    // its own: the call returns at once and the window's loop goes on.
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
    };
    auto takeBox = [](Seen* seen) {
        QMessageBox* box = nullptr;
        for (int i = 0; i < 200 && box == nullptr; ++i) {
            QCoreApplication::processEvents();
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        }
        ASSERT_NE(box, nullptr);
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = static_cast<int>(box->buttons().size());
        box->accept();
        QCoreApplication::processEvents();
    };
    Seen error, info;
    window_->ShowError("Не удалось создать файл");
    takeBox(&error);
    EXPECT_EQ(error.title, QStringLiteral("Эхолад"));
    EXPECT_EQ(error.text, QStringLiteral("Не удалось создать файл"));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.buttons, 1);
    window_->ShowInformation("Частота изменена");
    takeBox(&info);
    EXPECT_EQ(info.text, QStringLiteral("Частота изменена"));
    EXPECT_EQ(info.icon, QMessageBox::Information);
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(WindowTest, ButtonFacesCarryTheirStates) {
    art::FaceSpec look{QStringLiteral("Запись"), QString(), art::FaceRed(), false, 50, 15};
    const QImage faces = art::ButtonFaces(look);
    ASSERT_EQ(faces.size(), QSize(200, 15));
    // Up and disabled faces are grey, the down faces red.
    auto at = [&](int face) { return QColor(faces.pixel(face * 50 + 3, 11)); };
    EXPECT_LT(std::abs(at(0).red() - at(0).blue()), 12);
    EXPECT_LT(std::abs(at(1).red() - at(1).blue()), 12);
    EXPECT_GT(at(1).lightness(), 40);
    EXPECT_LT(at(1).lightness(), at(0).lightness());
    EXPECT_GT(at(2).red(), at(2).blue() + 40);
    EXPECT_GT(at(3).red(), at(3).blue() + 80);
}

// The spectrogram's windows on its store, frame by frame as the analysis
// presents and scrolls them: one column per frame, a jump back to the store's
// start and the scope in between are "unknown", and a one-column move is the
// old picture moved left with only the last column new.
TEST(SpectrumScrollTest, FollowsTheSpectrogramWindowFrameByFrame) {
    ResetCaptureStore();
    ResetViewState();
    BlockAnalysis analysis(ViewArtwork{});
    uint32_t pass = 0;
    // Two blocks of silence: a frame's second half (its column), then the
    // next frame's first half (the presentation and the scroll).
    auto frame = [&] {
        for (int half = 0; half < 2; ++half) {
            const int32_t b = static_cast<int32_t>(pass % kBlockCount);
            ++pass;
            BlockPass[b].store(pass);
            analysis.OnBlockReady(0, b, pass);
        }
    };
    const auto shown = [](const BlockAnalysis& a, const BitmapView& before) {
        return SpectrogramView::ShownScroll(before, a.ImageSpectrum());
    };
    int wraps = 0;
    BitmapView last = analysis.ImageSpectrum();
    for (int f = 0; f < 1100; ++f) {
        frame();
        const BitmapView now = analysis.ImageSpectrum();
        const int32_t k = shown(analysis, last);
        if (f == 0) {
            EXPECT_EQ(k, -1);  // presented before any scroll: not a move
        } else if (now.bits < last.bits) {
            EXPECT_EQ(k, -1) << f;  // back at the store's start
            ++wraps;
        } else {
            ASSERT_EQ(k, 1) << f;
        }
        last = now;
    }
    EXPECT_EQ(wraps, 1);

    // Three frames between the pictures: three columns; the pixels agree.
    const BitmapView before = analysis.ImageSpectrum();
    for (int f = 0; f < 3; ++f) frame();
    const BitmapView after = analysis.ImageSpectrum();
    EXPECT_EQ(SpectrogramView::ShownScroll(before, after), 3);
    EXPECT_EQ(after.Row(100), before.Row(100) + 3);
    EXPECT_EQ(SpectrogramView::ShownScroll(after, before), -1);
    EXPECT_EQ(SpectrogramView::ShownScroll(after, after), -1);

    // The scope on either side.
    SpectrumMode = 0;
    frame();
    const BitmapView scope = analysis.ImageSpectrum();
    EXPECT_EQ(SpectrogramView::ShownScroll(after, scope), -1);
    SpectrumMode = 1;
    frame();
    EXPECT_EQ(shown(analysis, scope), -1);
    ResetCaptureStore();
    ResetViewState();
}

// A view with the spectrogram's scroll rule: a one-column move repaints only
// the new column (and the one next to a child, whose pixels are not the
// picture's), and the backing store then holds exactly the new picture.
TEST_F(WindowTest, OneColumnScrollRepaintsOnlyTheNewColumn) {
    constexpr int kW = 64, kH = 16;
    QWidget host;
    host.resize(100, 40);
    auto* view = new ImageView(&host, "view", QRect(0, 0, kW, kH), Qt::black);
    view->SetScrollRule(&SpectrogramView::ShownScroll);
    auto* child = new QWidget(view);  // as the clock panel lies over the spectrogram
    child->setGeometry(8, 4, 10, 6);
    child->setAutoFillBackground(true);
    host.show();
    QCoreApplication::processEvents();

    // A store twice as wide, every column its own colour.
    Bitmap store(2 * kW + 8, kH, kBlack);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < store.Width(); ++x) store.Row(y)[x] = Rgb(x, 4 * y, 200);
    auto window = [&](int start, uint64_t revision) {
        BitmapView v = store.View(Rect{start, 0, start + kW, kH});
        v.revision = revision;
        return v;
    };
    struct PaintSpy : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } spy;
    view->installEventFilter(&spy);
    const QImage& backing = *static_cast<QImage*>(host.backingStore()->paintDevice());
    auto expectShows = [&](int start) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (child->geometry().contains(x, y)) continue;
                ASSERT_EQ(backing.pixel(x, y) & 0xFFFFFFu, store.Row(y)[start + x] & 0xFFFFFFu)
                    << x << "," << y << " of window " << start;
            }
    };

    view->SetImage(window(0, 10));
    QCoreApplication::processEvents();
    expectShows(0);

    // One column, twice: each time the new column and the column left of the
    // child (whose source lies under the child) are painted, nothing else.
    for (int start = 1; start <= 2; ++start) {
        spy.painted = QRegion();
        const uint64_t scrolls = view->Scrolls();
        view->SetImage(window(start, 10 + start));
        QCoreApplication::processEvents();
        EXPECT_EQ(view->Scrolls(), scrolls + 1);
        EXPECT_EQ(spy.painted, QRegion(kW - 1, 0, 1, kH) + QRegion(7, 4, 1, 6)) << start;
        expectShows(start);
    }

    // Two frames in one go (a backlog of messages): two columns.
    spy.painted = QRegion();
    view->SetImage(window(4, 14));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.painted.boundingRect(), QRect(6, 0, kW - 6, kH));
    EXPECT_EQ(spy.painted.intersected(QRect(8, 0, kW - 8, kH)), QRegion(kW - 2, 0, 2, kH));
    expectShows(4);

    // A move the revisions do not match (a jump back, another picture): all
    // of it is painted again.
    spy.painted = QRegion();
    view->SetImage(window(5, 100));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.painted.boundingRect(), QRect(0, 0, kW, kH));
    expectShows(5);

    // Hidden child: the whole width moves.
    child->hide();
    QCoreApplication::processEvents();
    spy.painted = QRegion();
    view->SetImage(window(6, 101));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.painted, QRegion(kW - 1, 0, 1, kH));
    expectShows(6);
}

// The keys: Space toggles "Пауза", F1 and ? show the help, Ctrl+S saves the
// window's picture beside the recordings, Ctrl+Q closes as "Закрыть" does.
TEST_F(WindowTest, KeysPauseHelpPictureAndClose) {
    window_->activateWindow();
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_Space);
    EXPECT_TRUE(Btn("sbPause")->IsDown());
    EXPECT_TRUE(Model().sbPause.down);
    QTest::keyClick(window_.get(), Qt::Key_Space);
    EXPECT_FALSE(Model().sbPause.down);

    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_F1, Qt::NoModifier}, std::pair{Qt::Key_Question, Qt::NoModifier}}) {
        QTest::keyClick(window_.get(), key, modifiers);
        auto* help = window_->findChild<QMessageBox*>("KeysHelp");
        ASSERT_NE(help, nullptr) << key;
        EXPECT_TRUE(help->isVisible());
        for (const char* k : {"Пробел", "Ctrl+S", "Ctrl+Q", "F1"})
            EXPECT_TRUE(help->text().contains(QString::fromUtf8(k))) << k;
        help->close();
        QCoreApplication::processEvents();
        window_->activateWindow();
        QApplication::setActiveWindow(window_.get());
    }

    // The picture: a PNG of the window in the recordings folder, named like
    // a recording (date and time, tenths of a second).
    const QDir records(QString::fromStdString(RecordsDir));
    ASSERT_TRUE(records.absolutePath().startsWith(dir_.path())) << RecordsDir;
    QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
    const QStringList pictures = records.entryList({QStringLiteral("*.png")}, QDir::Files);
    ASSERT_EQ(pictures.size(), 1) << pictures.join(' ').toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9]{15}\\.png$")).match(pictures[0]).hasMatch())
        << pictures[0].toStdString();
    const QImage picture(records.filePath(pictures[0]));
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(1069, 832));
    // What the window shows: the backdrop's dark grey, not an empty image.
    EXPECT_NE(picture.pixelColor(picture.width() / 2, picture.height() - 5).alpha(), 0);

    QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(ClosingFlag.load(), 1);  // the close sequence ran
}

// Every control says what it does in one line; the tooltip is the one shown.
TEST_F(WindowTest, EveryControlHasAOneLineToolTip) {
    QStringList names;
    for (auto* b : window_->findChildren<SpeedButton*>()) names << b->objectName();
    for (auto* b : window_->findChildren<RangeBar*>()) names << b->objectName();
    names << "DriverCombo"
          << "ImageSpectrum"
          << "ImageSpAmp"
          << "ImageClockFace";
    for (int k = 1; k <= 8; ++k)
        names << QStringLiteral("PaintBox%1").arg(k) << QStringLiteral("LedDisplay%1").arg(k);
    EXPECT_EQ(window_->findChildren<SpeedButton*>().size(), kButtonCount);
    for (const QString& name : names) {
        auto* w = window_->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        const QString tip = w->toolTip();
        EXPECT_FALSE(tip.isEmpty()) << name.toStdString();
        EXPECT_FALSE(tip.contains('\n')) << name.toStdString();
        EXPECT_LE(tip.size(), 80) << name.toStdString();
        // In the captions' language.
        EXPECT_TRUE(tip.contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))))
            << name.toStdString();
    }
    EXPECT_EQ(Btn("sbPause")->toolTip(), "Остановить картинки, захват идёт дальше (Пробел)");
}

// A screen whose available area cannot hold the window: the window takes the
// area, its layout keeps its size, places and shown or hidden controls in a
// scroll area, and every control can be scrolled to and clicked, "Закрыть"
// among them. Only the cut direction gets a scroll bar where the other has
// room for it.
struct SmallScreen {
    const char* name;
    int width, height;
    bool horizontalBar, verticalBar;
};

class SmallScreenTest : public ::testing::TestWithParam<SmallScreen> {
  protected:
    void SetUp() override {
        App();
        ResetViewState();
        ASSERT_TRUE(test::MakePortable(dir_));
    }
    void TearDown() override { ResetViewState(); }
    std::unique_ptr<SpectrumWindow> Open(ScreenSize screen) {
        return test::ShowWindow(dir_, screen);
    }
    QTemporaryDir dir_;
};

TEST_P(SmallScreenTest, TheLayoutScrollsAndEveryControlIsReached) {
    const SmallScreen& row = GetParam();
    // What a screen that holds the window shows and hides.
    std::map<std::string, bool> hidden;
    {
        auto whole = Open(ScreenSize{1920, 1080});
        EXPECT_EQ(whole->findChild<QScrollArea*>(), nullptr);
        for (const Place& p : kLayout)
            hidden[p.name] = whole->findChild<QWidget*>(QString::fromLatin1(p.name))->isHidden();
        whole->close();
    }
    ResetViewState();
    auto window = Open(ScreenSize{row.width, row.height});
    // Cut in one direction, the window grows by a scroll bar in the other.
    const int bar = ScrollBarExtent(*window);
    const bool one = row.horizontalBar != row.verticalBar;
    EXPECT_EQ(window->width(), std::min(row.width, 1069 + (one && row.verticalBar ? bar : 0)));
    EXPECT_EQ(window->height(), std::min(row.height, 832 + (one && row.horizontalBar ? bar : 0)));
    auto* scroll = window->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->geometry(), window->rect());
    QWidget* layout = scroll->widget();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->size(), QSize(1069, 832));
    EXPECT_EQ(&LayoutWidget(*window), layout);
    EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), row.horizontalBar);
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), row.verticalBar);
    for (const Place& p : kLayout) {
        SCOPED_TRACE(p.name);
        auto* w = window->findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(p.x, p.y, p.w, p.h));
        const QString parent = QString::fromLatin1(p.parent);
        EXPECT_EQ(w->parentWidget()->objectName(),
                  parent == QLatin1String("SpectrumForm") ? QStringLiteral("Layout") : parent);
        EXPECT_EQ(w->isHidden(), hidden[p.name]);
    }
    // Every control scrolled into view lies whole within the client area.
    std::vector<QWidget*> controls;
    for (auto* b : window->findChildren<SpeedButton*>())
        if (b->isVisible()) controls.push_back(b);
    for (auto* b : window->findChildren<RangeBar*>()) controls.push_back(b);
    controls.push_back(window->findChild<QComboBox*>(QStringLiteral("DriverCombo")));
    const QRect view(scroll->viewport()->mapTo(window.get(), QPoint(0, 0)),
                     scroll->viewport()->size());
    for (QWidget* c : controls) {
        SCOPED_TRACE(c->objectName().toStdString());
        scroll->ensureWidgetVisible(c, 0, 0);
        QCoreApplication::processEvents();
        const QRect at(c->mapTo(window.get(), QPoint(0, 0)), c->size());
        if (c->width() <= view.width() && c->height() <= view.height())
            EXPECT_TRUE(view.contains(at)) << at.x() << "," << at.y();
        else
            EXPECT_TRUE(view.intersects(at));
    }
    // The saved picture is the whole layout, wherever it is scrolled to.
    QString error;
    const QString saved = SaveWindowPicture(*window, dir_.path() + '/', &error);
    ASSERT_FALSE(saved.isEmpty()) << error.toStdString();
    EXPECT_EQ(QImage(saved).size(), QSize(1069, 832));

    // Clicks reach the controls where they are scrolled to.
    auto* phase = window->findChild<SpeedButton*>(QStringLiteral("sbDrawPhase"));
    scroll->ensureWidgetVisible(phase, 0, 0);
    const bool phaseDown = window->Form().Model().sbDrawPhase.down;
    QTest::mouseClick(phase, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    EXPECT_NE(window->Form().Model().sbDrawPhase.down, phaseDown);
    // The keys stay the window's: the scroll area never takes them.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_TRUE(window->Form().Model().sbPause.down) << "Space did not pause";
    auto* close = window->findChild<SpeedButton*>(QStringLiteral("sbClose"));
    scroll->ensureWidgetVisible(close, 0, 0);
    QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000))
        << "Закрыть did not close the window";
}

INSTANTIATE_TEST_SUITE_P(Table, SmallScreenTest,
                         ::testing::Values(SmallScreen{"laptop1366x768", 1366, 768, false, true},
                                           SmallScreen{"hd1280x720", 1280, 720, false, true},
                                           SmallScreen{"narrow1000x1080", 1000, 1080, true, false},
                                           SmallScreen{"belowVga600x400", 600, 400, true, true},
                                           SmallScreen{"tiny200x150", 200, 150, true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Qt's own buttons and dialogs speak the window's language.
TEST(QtTexts, StandardButtonsInRussian) {
    App();
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Close"), QStringLiteral("Закрыть"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Эхолад"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
}

// Under QT_SCALE_FACTOR=2 (gui_window_scaled_test) the window keeps its
// layout in logical pixels and is drawn at twice the pixels: every control at
// twice its place, the pictures filling their doubled rectangles.
TEST_F(WindowTest, ScaledByAWholeFactor) {
    if (qgetenv("QT_SCALE_FACTOR") != "2") GTEST_SKIP() << "runs under QT_SCALE_FACTOR=2";
    EXPECT_EQ(window_->devicePixelRatio(), 2.0);
    EXPECT_EQ(window_->size(), QSize(1069, 832));
    EXPECT_EQ(Find("sbPause")->geometry(), QRect(855, 805, 50, 15));
    const QImage whole = window_->grab().toImage();
    ASSERT_EQ(whole.size(), QSize(2138, 1664));
    // The button as it draws itself, and the same button in the window's
    // picture at twice its logical place.
    const QImage button = Btn("sbPause")->grab().toImage();
    ASSERT_EQ(button.size(), QSize(100, 30));
    int differing = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x)
            differing += whole.pixel(2 * 855 + x, 2 * 805 + y) != button.pixel(x, y);
    EXPECT_EQ(differing, 0);
    // The spectrum view fills its doubled rectangle (black before any frame),
    // and the backdrop begins right below it.
    EXPECT_EQ(whole.pixelColor(2 * 1023 + 1, 2 * 511 + 1), QColor(Qt::black));
    EXPECT_NE(whole.pixelColor(2 * 500, 2 * 512 + 2), QColor(Qt::black));
}

}  // namespace
}  // namespace echolad
