// SPDX-License-Identifier: GPL-3.0-or-later
// The image views' own X11 presentation on a real X server (Xvfb, display
// in ECHOLAD_TEST_DISPLAY): what the window shows, read back from the server,
// is the picture pixel for pixel
//   - while a spectrogram-like picture scrolls, both ways a scroll goes: on
//     the window itself (the window unobscured) and through the server pixmap
//     (visibility unknown, or the window partly covered by another), through
//     the pixmap's jump back to its start;
//   - with a child over the view, which keeps its own pixels, and the columns
//     that come from under it;
//   - for a picture that does not scroll, sent whole each time;
// and an expose of the window shows the same picture again. Run on a server
// without shared memory too (ECHOLAD_TEST_NO_SHM=1, check_x11_without_shm.sh):
// every picture then goes through the connection.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/shell/image_view.h"
#include "app/shell/x11_picture.h"
#include "display/spectrogram_view.h"
#include "platform/bitmap.h"
#include "tests/support/gui_app.h"

namespace echolad {
namespace {

constexpr int kW = 64, kH = 16;
const QPoint kAt(10, 10);  // the view's place in its window

// The bare application: the views alone, without the program's set-up.
QApplication* XApp() {
    return &test::TestApplication(false);
}

class X11PictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* d = std::getenv("ECHOLAD_TEST_DISPLAY");
        if (d == nullptr || *d == '\0') GTEST_SKIP() << "ECHOLAD_TEST_DISPLAY is not set";
        ::setenv("DISPLAY", d, 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        XApp();
        host_ = std::make_unique<QWidget>();
        host_->setGeometry(0, 0, 120, 60);
        view_ = new ImageView(host_.get(), "view", QRect(kAt, QSize(kW, kH)), Qt::black);
        for (int x = 0; x < kW; ++x) Column(x);
    }

    // A child over the view, as the clock panel lies over the spectrogram.
    void AddChild() {
        child_ = new QWidget(view_);
        child_->setGeometry(8, 4, 10, 6);
        child_->setAutoFillBackground(true);
        QPalette green = child_->palette();
        green.setColor(QPalette::Window, QColor(0, 255, 0));
        child_->setPalette(green);
    }

    // Shows the window; watch: follow its visibility notices as the
    // program's window does (the views may then move pixels on the window).
    void ShowHost(bool watch) {
        if (watch) {
            host_->winId();  // the native window, not yet mapped
            visibility_ = X11Visibility::Watch(host_.get(),
                                               [this](WindowCover c) { view_->SetWindowCover(c); });
            ASSERT_NE(visibility_, nullptr);
        }
        host_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
    }

    // The spectrogram's store: a window moving over a store twice as wide,
    // each new column written at the window's right end as the frame comes.
    void Column(int x) {
        for (int y = 0; y < kH; ++y)
            store_.Row(y)[x] = Rgb((x * 37) & 0xFF, (y * 13 + x) & 0xFF, x & 1 ? 200 : 60);
    }
    BitmapView Window(int start) {
        BitmapView v = store_.View(Rect{start, 0, start + kW, kH});
        v.revision = 100 + static_cast<uint64_t>(start);
        return v;
    }
    // The view's server-side picture, while it has one.
    const X11Picture* Server() const {
        const auto* sink = dynamic_cast<const X11PictureSink*>(view_->Sink());
        return sink != nullptr ? &sink->Picture() : nullptr;
    }
    void ShowFrame(int start) {
        Column(start + kW - 1);
        view_->SetImage(Window(start));
        X11Picture::Flush();
    }

    // The first pixel of the view that is not `want`'s (the child's green
    // where it lies), or "" when all agree.
    std::string Differs(const BitmapView& want) {
        QCoreApplication::processEvents();
        const QWidget* top = view_->window();
        const QPoint at = view_->mapTo(top, QPoint(0, 0));
        const QImage shown = top->screen()
                                 ->grabWindow(top->winId(), at.x(), at.y(), kW, kH)
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        if (shown.size() != QSize(kW, kH)) return "a grab of another size";
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool underChild = child_ != nullptr && child_->geometry().contains(x, y);
                const uint32_t expected = underChild ? 0x00FF00u : want.Pixel(x, y) & 0xFFFFFFu;
                if ((shown.pixel(x, y) & 0xFFFFFFu) != expected)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y);
            }
        return "";
    }
    // The server draws what it was asked to in its own time: look again until
    // it shows the picture (a busy machine only makes that take longer).
    void ExpectShows(const BitmapView& want, const std::string& what) {
        std::string wrong = Differs(want);
        for (int i = 0; i < 500 && !wrong.empty(); ++i) {
            QTest::qWait(20);
            wrong = Differs(want);
        }
        ASSERT_EQ(wrong, "") << what;
    }

    // One column per frame, past the server pixmap's end (after kW columns);
    // returns the last window start.
    int ScrollPastThePixmapsEnd() {
        view_->SetScrollRule(&SpectrogramView::ShownScroll);
        view_->SetImage(Window(0));
        X11Picture::Flush();
        ExpectShowsStart(0);
        for (int start = 1; start <= kW + 8; ++start) {
            ShowFrame(start);
            if (start % 9 == 0 || start >= kW - 1) ExpectShowsStart(start);
        }
        return kW + 8;
    }
    void ExpectShowsStart(int start) {
        ExpectShows(Window(start), "window " + std::to_string(start));
    }

    Bitmap store_{3 * kW, kH, kBlack};
    std::unique_ptr<QWidget> host_;
    ImageView* view_ = nullptr;
    QWidget* child_ = nullptr;
    std::unique_ptr<X11Visibility> visibility_;
};

// Visibility unknown: every scroll goes through the server pixmap, from the
// view itself (Qt may still repaint the view for a late expose of the
// window's mapping; the pixels stay right either way).
TEST_F(X11PictureTest, ScrollsThroughThePixmapWhileVisibilityIsUnknown) {
    AddChild();
    ShowHost(false);
    const uint64_t paints = view_->PaintCount();
    const int last = ScrollPastThePixmapsEnd();
    EXPECT_EQ(view_->Scrolls(), static_cast<uint64_t>(kW + 8));
    EXPECT_EQ(view_->SinkShows(), static_cast<uint64_t>(kW + 9));
    ASSERT_NE(Server(), nullptr);
    EXPECT_EQ(Server()->WindowMoves(), 0u);
    EXPECT_GE(Server()->PixmapMoves(), static_cast<uint64_t>(kW + 8));

    // Unmapped and mapped again: Qt repaints the view, the same picture.
    host_->hide();
    QCoreApplication::processEvents();
    host_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
    ExpectShowsStart(last);
    EXPECT_GT(view_->PaintCount(), paints);
}

// An unobscured window: the pixels move on the window itself, and the
// columns whose source lies under the child are sent too. A window laid
// over part of it sends the scroll through the pixmap until it goes; then
// the scroll moves on the window again, and the picture stays right.
TEST_F(X11PictureTest, ScrollsOnTheWindowWhileNothingCoversIt) {
    AddChild();
    ShowHost(true);
    int start = ScrollPastThePixmapsEnd();
    const X11Picture* picture = Server();
    ASSERT_NE(picture, nullptr);
    EXPECT_GE(picture->WindowMoves(), static_cast<uint64_t>(kW));
    EXPECT_EQ(view_->SinkShows(), static_cast<uint64_t>(kW + 9));

    QWidget cover;  // over the view's right half, no window manager between
    cover.setGeometry(host_->x() + kAt.x() + kW / 2, host_->y(), 100, 100);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    for (int i = 0; i < 500 && visibility_->Current() != WindowCover::Partly; ++i) QTest::qWait(20);
    ASSERT_EQ(visibility_->Current(), WindowCover::Partly);
    const uint64_t throughPixmap = picture->PixmapMoves();
    for (int i = 0; i < 12; ++i) ShowFrame(++start);
    EXPECT_GE(picture->PixmapMoves(), throughPixmap + 12);

    cover.hide();
    for (int i = 0; i < 500 && visibility_->Current() != WindowCover::None; ++i) QTest::qWait(20);
    ASSERT_EQ(visibility_->Current(), WindowCover::None);
    QCoreApplication::processEvents();
    ExpectShowsStart(start);
    const uint64_t onWindow = picture->WindowMoves();
    for (int i = 0; i < 12; ++i) ShowFrame(++start);
    ExpectShowsStart(start);
    EXPECT_GT(picture->WindowMoves(), onWindow);
}

// A picture that does not scroll is sent whole, past Qt's painting.
TEST_F(X11PictureTest, APictureThatDoesNotScrollIsSentWhole) {
    ShowHost(true);
    Bitmap picture(kW, kH, kBlack);
    for (int frame = 0; frame < 6; ++frame) {
        picture.Clear(Rgb(20 * frame, 0, 0));
        picture.Line(0, frame, kW - 1, kH - 1 - frame, Rgb(255, 255, 40 * frame));
        view_->SetImage(picture.View());
        X11Picture::Flush();
        ExpectShows(picture.View(), "frame " + std::to_string(frame));
    }
    // Each picture went to the server from the view itself (Qt may still
    // repaint the view for an expose of its own).
    EXPECT_EQ(view_->SinkShows(), 6u);
    const char* noShm = std::getenv("ECHOLAD_TEST_NO_SHM");
    if (noShm != nullptr && std::string(noShm) == "1") {
        ASSERT_NE(Server(), nullptr);
        EXPECT_FALSE(Server()->SharesMemory());
    }
}

// A view moved within its window (a scroll area scrolled) with its picture
// unchanged: Qt moves the window's pixels from its backing store, which does
// not hold what the view put on the server; the next present shows the
// picture at the view's new place.
TEST_F(X11PictureTest, AViewMovedWithinItsWindowShowsItsPictureAgain) {
    QScrollArea area;
    area.setGeometry(0, 0, 120, 60);
    auto* content = new QWidget;
    content->resize(100, 200);
    view_->setParent(content);
    view_->move(10, 30);
    area.setWidget(content);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    Bitmap picture(kW, kH, kBlack);
    picture.Line(0, 0, kW - 1, kH - 1, Rgb(255, 200, 40));
    picture.FillRect(Rect{20, 4, 30, 10}, Rgb(40, 90, 250));
    view_->SetImage(picture.View());
    X11Picture::Flush();
    ExpectShows(picture.View(), "before the move");
    ASSERT_NE(Server(), nullptr);

    area.verticalScrollBar()->setValue(20);  // the view moves up, still all in sight
    QCoreApplication::processEvents();
    view_->SetImage(picture.View());  // the next present: the same picture
    X11Picture::Flush();
    ExpectShows(picture.View(), "after the move");
}

// A picture whose pixels are shared with the server is put from them, with
// no copy into the segment: the whole of a bitmap and a part of a larger one
// (the put names its place in the memory). Each frame is drawn only once the
// server has read the last (AwaitRead), as the presenter does.
TEST_F(X11PictureTest, APictureInSharedPixelsIsPutFromThem) {
    ShowHost(true);
    Bitmap whole(kW, kH, kBlack), larger(kW + 10, kH + 6, kBlack);
    const bool shared = whole.ShareWithDisplay() && larger.ShareWithDisplay();
    ASSERT_TRUE(shared);
    for (int frame = 0; frame < 6; ++frame) {
        X11Picture::AwaitRead();
        Bitmap& b = frame % 2 == 0 ? whole : larger;
        b.Clear(Rgb(0, 30 * frame, 90));
        b.Line(0, frame, b.Width() - 1, b.Height() - 1 - frame, Rgb(255, 40 * frame, 0));
        b.SetPixel(5, 3, Rgb(1, 2, 3));  // the part's first pixel
        const BitmapView shown = frame % 2 == 0 ? b.View() : b.View(Rect{5, 3, 5 + kW, 3 + kH});
        view_->SetImage(shown);
        X11Picture::Flush();
        ExpectShows(shown, "frame " + std::to_string(frame));
    }
    ASSERT_NE(Server(), nullptr);
    const char* noShm = std::getenv("ECHOLAD_TEST_NO_SHM");
    if (noShm != nullptr && std::string(noShm) == "1") {
        EXPECT_EQ(Server()->OwnRowsSent(), 0u);  // through the connection
    } else {
        EXPECT_GE(Server()->OwnRowsSent(), 6u * kH);
        EXPECT_EQ(Server()->RowsSent(), 0u);  // nothing copied into the segment
    }
}

}  // namespace
}  // namespace echolad
