// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tells about its driver, on the real widgets (offscreen
// platform) with the bundled WAV-file driver: the driver's reason where its
// labels are, cut to its place; the status under each driver control's own
// tooltip; and the driver's panel program running while the window goes on
// with its events.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/form/spectrum_form.h"
#include "app/shell/shell_setup.h"
#include "app/shell/spectrum_window.h"
#include "app/shell/status_tips.h"
#include "capture/capture_control.h"
#include "shared_state/view_state.h"
#include "tests/support/gui_app.h"

namespace echolad {
namespace {

QApplication* App() {
    return &test::TestApplication();
}

class DriverStatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The drivers' settings in a folder of the test's own.
        const std::string config = dir_.filePath(QStringLiteral("config")).toStdString();
        std::filesystem::create_directories(config + "/echolad");
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::unsetenv("ECHOLAD_WAV_FILE");
        // A chosen file that is gone, with a long name.
        missing_ = dir_.filePath(QStringLiteral("a-recording-whose-name-is-far-too-long-for-"
                                                "the-label-beside-the-driver-list.wav"))
                       .toStdString();
        std::ofstream(config + "/echolad/wavfile-driver.ini") << "file=" << missing_ << "\n";
        App();
        ResetViewState();
        window_ = test::ShowWindow(dir_, ScreenSize{1920, 1080});
    }
    void TearDown() override {
        window_->close();
        window_.reset();
        ResetViewState();
        ::unsetenv("XDG_CONFIG_HOME");
    }
    template <typename T = QWidget>
    T* Find(const char* name) {
        T* w = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Picks a driver as the user does, by its line in the list.
    bool Choose(const QString& name) {
        auto* combo = Find<QComboBox>("DriverCombo");
        const int line = combo->findText(name);
        if (line < 0) return false;
        combo->setCurrentIndex(line);
        emit combo->activated(line);
        QCoreApplication::processEvents();
        return true;
    }

    QTemporaryDir dir_;
    std::string missing_;
    std::unique_ptr<SpectrumWindow> window_;
};

TEST_F(DriverStatusTest, TheDriversReasonStandsInPlaceAndUnderEachOwnTooltip) {
    // The controls' own tooltips, as the window gives them.
    for (const char* name : kStatusTipControls)
        Find(name)->setToolTip(QStringLiteral("own ") + QString::fromLatin1(name));
    ASSERT_TRUE(Choose(QStringLiteral("Файл WAV")));
    TSpectrumForm& form = window_->Form();
    ASSERT_NE(form.Capture().AsioDriver(), nullptr);  // opens without its file
    EXPECT_TRUE(Find("sbASIO")->isEnabled());
    EXPECT_TRUE(Find("sbDriver")->isEnabled());

    auto* label = Find<QLabel>("LabelSPR");
    EXPECT_LE(label->width(), kDriverLabelMaxWidth);
    EXPECT_LE(label->x() + label->width(), 934);  // never over the channel buttons
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("…"))) << label->text().toStdString();
    const QString status = QString::fromStdString(form.Model().captureStatus);
    // The whole reason is in the status.
    EXPECT_TRUE(status.contains(
        QString::fromStdString(std::filesystem::path(missing_).filename().string())))
        << status.toStdString();
    for (const char* name : kStatusTipControls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Find(name)->toolTip(), QStringLiteral("own ") + QString::fromLatin1(name) +
                                             QStringLiteral("\n") + status);
    }

    // A start is refused with the reason; the list stays usable.
    QTest::mouseClick(Find("sbASIO"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.Capture().BuffersCreated());
    QTest::mouseClick(Find("sbASIO"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Find("DriverCombo")->isEnabled());
}

// The panel program runs while the window takes its events: the click on
// "Драйвер" returns, timers fire and the window repaints; the driver chosen
// again ends the panel.
TEST_F(DriverStatusTest, TheWindowGoesOnWhileTheDriversPanelIsOpen) {
    const std::string panel =
        std::string(ECHOLAD_BINARY_DIR) + "/bin/drivers/echolad-wavfile-panel";
    if (!std::filesystem::exists(panel)) GTEST_SKIP() << "no panel program";
    ASSERT_TRUE(Choose(QStringLiteral("Файл WAV")));
    TSpectrumForm& form = window_->Form();
    QTest::mouseClick(Find("sbDriver"), Qt::LeftButton);
    ASSERT_TRUE(form.Capture().ControlPanelOpen());
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 10000));
    EXPECT_TRUE(form.Capture().ControlPanelOpen());   // still open, nobody answered it
    ASSERT_TRUE(Choose(QStringLiteral("Файл WAV")));  // reopened: the panel goes
    EXPECT_FALSE(form.Capture().ControlPanelOpen());
}

}  // namespace
}  // namespace echolad
