// The spectrogram view's server-side scroll on a real X server (Xvfb,
// display in ECHOLAD_TEST_DISPLAY): what the window shows, read back from the
// server, is the picture column for column while it scrolls (through the
// server pixmap's jump back to its start), a child over the view keeps its
// own pixels, and an expose of the window shows the same picture again.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/shell/image_view.h"
#include "display/spectrogram_view.h"
#include "platform/bitmap.h"

namespace echolad {
namespace {

constexpr int kW = 64, kH = 16;
const QPoint kAt(10, 10);  // the view's place in its window

QApplication* XApp() {
    static int argc = 1;
    static char name[] = "gui_x11_picture_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

TEST(X11ScrollTest, TheWindowShowsThePictureWhileItScrolls) {
    const char* d = std::getenv("ECHOLAD_TEST_DISPLAY");
    if (d == nullptr || *d == '\0') GTEST_SKIP() << "ECHOLAD_TEST_DISPLAY is not set";
    ::setenv("DISPLAY", d, 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    XApp();

    QWidget host;
    host.setGeometry(0, 0, 120, 60);
    auto* view = new ImageView(&host, "view", QRect(kAt, QSize(kW, kH)), Qt::black);
    view->SetScrollRule(&SpectrogramView::ShownScroll);
    auto* child = new QWidget(view);  // as the clock panel lies over the spectrogram
    child->setGeometry(8, 4, 10, 6);
    child->setAutoFillBackground(true);
    QPalette green = child->palette();
    green.setColor(QPalette::Window, QColor(0, 255, 0));
    child->setPalette(green);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    // The spectrogram's store: a window moving over a store twice as wide,
    // each new column written at the window's right end as the frame comes.
    Bitmap store(2 * kW + 8, kH, kBlack);
    auto column = [&](int x) {
        for (int y = 0; y < kH; ++y)
            store.Row(y)[x] = Rgb((x * 37) & 0xFF, (y * 13 + x) & 0xFF, x & 1 ? 200 : 60);
    };
    for (int x = 0; x < kW; ++x) column(x);
    auto window = [&](int start) {
        BitmapView v = store.View(Rect{start, 0, start + kW, kH});
        v.revision = 100 + static_cast<uint64_t>(start);
        return v;
    };
    // The first pixel that differs from window `start`, or "" when all agree.
    auto differs = [&](int start) -> std::string {
        QCoreApplication::processEvents();
        const QImage shown = host.screen()
                                 ->grabWindow(host.winId(), kAt.x(), kAt.y(), kW, kH)
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        if (shown.size() != QSize(kW, kH)) return "a grab of another size";
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint32_t want = child->geometry().contains(x, y)
                                          ? 0x00FF00u
                                          : store.Row(y)[start + x] & 0xFFFFFFu;
                if ((shown.pixel(x, y) & 0xFFFFFFu) != want)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " of window " +
                           std::to_string(start);
            }
        return "";
    };
    // The server draws what it was asked to in its own time: look again until
    // it shows the picture (a busy machine only makes that take longer).
    auto expectShows = [&](int start) {
        std::string wrong = differs(start);
        for (int i = 0; i < 500 && !wrong.empty(); ++i) {
            QTest::qWait(20);
            wrong = differs(start);
        }
        ASSERT_EQ(wrong, "");
    };

    view->SetImage(window(0));
    QCoreApplication::processEvents();
    expectShows(0);
    const uint64_t paints = view->PaintCount();

    // One column per frame, past the server pixmap's end (after kW columns).
    for (int start = 1; start <= kW + 8; ++start) {
        column(start + kW - 1);
        view->SetImage(window(start));
        if (start % 9 == 0 || start >= kW - 1) expectShows(start);
    }
    EXPECT_EQ(view->Scrolls(), static_cast<uint64_t>(kW + 8));
    EXPECT_EQ(view->PaintCount(), paints);  // nothing went through Qt's painting

    // Unmapped and mapped again: Qt repaints the view, the same picture.
    host.hide();
    QCoreApplication::processEvents();
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    expectShows(kW + 8);
    EXPECT_GT(view->PaintCount(), paints);
}

}  // namespace
}  // namespace echolad
