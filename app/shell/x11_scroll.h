// A picture that scrolls, kept on the X server: the window's copy of a view
// is moved there and only the columns that came in are sent.
//
// Qt's own scroll of a widget moves the pixels twice on the server (within
// the backing store's pixmap, then onto the window), and a plain repaint has
// the program copy the whole picture into the backing store before the
// server copies it again. This keeps the view's picture in a pixmap twice as
// wide as the view: each frame the new columns are uploaded at the right end
// of a window that moves along the pixmap, and one copy puts the window onto
// the screen. When the window reaches the pixmap's end, the columns that
// stay are copied back to its start (a server-side copy, once every width
// frames).
//
// Threads: GUI thread only (it issues requests on Qt's X connection, in
// order with Qt's own).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QRegion>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bitmap.h"

class QWidget;

namespace echolad {

class X11Scroll {
  public:
    // For view on the X11 platform, when its window's pixels are 24- or
    // 32-bit TrueColor with our byte order (0x00RRGGBB); else nullptr.
    static std::unique_ptr<X11Scroll> Create(QWidget* view);
    ~X11Scroll();
    X11Scroll(const X11Scroll&) = delete;
    X11Scroll& operator=(const X11Scroll&) = delete;

    // Puts now on the window at the view's place, within clip (view
    // coordinates): k > 0 when now is the picture last shown here moved k
    // columns left with only its k rightmost columns new (only those are
    // sent); otherwise all of it is sent. now has the view's size.
    void Show(const BitmapView& now, int32_t k, const QRegion& clip);
    // The picture kept here is no longer the one last shown: the next Show
    // sends all of it.
    void Invalidate() { valid_ = false; }

  private:
    X11Scroll() = default;
    void Upload(const BitmapView& from, int32_t fromColumn, int32_t columns, int32_t toColumn);

    QWidget* view_ = nullptr;
    void* connection_ = nullptr;  // xcb_connection_t
    uint32_t window_ = 0, pixmap_ = 0, copyGc_ = 0, clipGc_ = 0;
    uint8_t depth_ = 0;
    int32_t width_ = 0, height_ = 0;
    int32_t start_ = 0;  // the pixmap column shown at the view's left edge
    bool valid_ = false;
    uint32_t maxRequestBytes_ = 0;
    std::vector<uint32_t> buffer_;
};

// Whether a top-level window is fully covered by others: the X server's
// visibility notices, which Qt does not ask for (a covered window stays
// "exposed" for Qt). GUI thread only.
class X11Visibility : public QAbstractNativeEventFilter {
  public:
    // For window on the X11 platform (its native window must exist), else
    // nullptr. changed(obscured) is called when the window becomes fully
    // covered (true) or partly or wholly visible again (false).
    static std::unique_ptr<X11Visibility> Watch(QWidget* window,
                                                std::function<void(bool obscured)> changed);
    ~X11Visibility() override;
    X11Visibility(const X11Visibility&) = delete;
    X11Visibility& operator=(const X11Visibility&) = delete;

    bool Obscured() const { return obscured_; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    X11Visibility() = default;
    uint32_t window_ = 0;
    bool obscured_ = false;
    std::function<void(bool)> changed_;
};

}  // namespace echolad
