// SPDX-License-Identifier: GPL-3.0-or-later
// A view's picture put on the X server itself, past Qt's backing store: the
// program does not copy the picture into the store, and the server copies it
// onto the window once. X11PictureSink is this as a view's picture sink
// (picture_sink.h); X11Visibility follows how much of a window is covered.
//
// A picture that does not scroll is sent as it is, within the part of the
// view that shows it. A picture that scrolls (the spectrogram: k columns in,
// k columns out at the left) is moved where it already is:
//   - while the window is unobscured and its pixels at the view are the
//     picture last shown, on the window itself: one copy on the server moves
//     what stays, and only the columns that came in are sent (plus the few
//     that come from under a child of the view, whose pixels are not the
//     picture's);
//   - otherwise in a pixmap twice as wide as the view, a window onto which
//     moves along it: the new columns are sent to its right end and one copy
//     puts it on the screen; at the pixmap's end the columns that stay go
//     back to its start (a server-side copy, once every width frames). A
//     window partly covered by another cannot be a copy's source: the
//     covered pixels are not kept.
//
// A picture sent whole again after one that went through the shared segment
// sends only the band of rows that differ from what the segment holds.
//
// A picture whose pixels are themselves in memory the server can map
// (Bitmap::ShareWithDisplay) is put from there, without a copy: the memory
// file is attached to the server once, and each put names the picture's
// place in it. The server reads the pixels when it handles the put, so they
// must not change before it has: Flush asks the server for a reply after
// such puts, and AwaitRead, before the pictures are drawn again for the next
// present, takes it (by then it has long arrived: no wait).
//
// Invariant: the window's pixels at the view are trusted (windowIntact_)
// only from a Show that put all of the picture there until the window
// reports damage (an expose, a change of what covers it); the pixmap is
// trusted (pixmapValid_) only while every Show went through it; the segment
// is what the window shows (segmentShown_) only while every Show since the
// last whole one went through it and the window is trusted.
//
// Threads: GUI thread only (requests go on Qt's X connection, in order with
// Qt's own).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRegion>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/shell/picture_sink.h"
#include "platform/bitmap.h"

class QWidget;

namespace echolad {

class X11Picture {
  public:
    // For view on the X11 platform, when its window's pixels are 24- or
    // 32-bit TrueColor with our byte order (0x00RRGGBB); else nullptr.
    // scrolls: the view's pictures may be shown as moves (the pixmap is made).
    static std::unique_ptr<X11Picture> Create(QWidget* view, bool scrolls);
    ~X11Picture();
    X11Picture(const X11Picture&) = delete;
    X11Picture& operator=(const X11Picture&) = delete;

    // Puts now on the window at the view's place, within clip (view
    // coordinates: where the view's own pixels show). k > 0 when now is the
    // picture last shown here moved k columns left with only its k rightmost
    // columns new; otherwise all of now is sent. now has the view's size.
    // The requests wait in the connection's buffer until Flush.
    void Show(const BitmapView& now, int32_t k, const QRegion& clip);
    // Sends what the pictures asked for to the server: once per present.
    static void Flush();
    // Returns once the server has read every picture put from its own pixels
    // and flushed so far (the reply Flush asked for).
    static void AwaitRead();
    // The window's pixels at the view may no longer be the last picture
    // (exposed, covered, uncovered, or painted by someone else).
    void WindowDamaged() { windowIntact_ = false; }
    // Neither the window nor the pixmap may hold the last picture: the next
    // Show sends all of it.
    void Forget() { windowIntact_ = pixmapValid_ = false; }
    // Whether the view moved within its window since the last Show or the
    // last call: its pixels on the window are then no longer the picture.
    bool Moved();
    // Whether no other window covers any part of the window (its visibility
    // notices); a covered window's pixels are never a copy's source.
    void SetUnobscured(bool unobscured);
    // Requests that moved pixels on the window itself, and through the pixmap.
    uint64_t WindowMoves() const { return windowMoves_; }
    uint64_t PixmapMoves() const { return pixmapMoves_; }
    // Whether pictures go through a segment shared with the server.
    bool SharesMemory() const { return shared_ != nullptr; }
    // Rows put from the shared segment.
    uint64_t RowsSent() const { return rowsSent_; }
    // Rows put from the pictures' own pixels (no copy).
    uint64_t OwnRowsSent() const { return ownRowsSent_; }

  private:
    X11Picture() = default;
    // What a Send is: a move's new columns; part of a picture sent whole;
    // part of a picture sent whole onto a window that shows the segment, of
    // which only the rows that differ from the segment go.
    enum class Part { Columns, Whole, ChangedRows };
    // The part r (view coordinates) of from onto drawable at offset + r's
    // place.
    void Send(uint32_t drawable, uint32_t gc, const BitmapView& from, const QRect& r, QPoint offset,
              Part part);
    void ShowThroughPixmap(const BitmapView& now, int32_t k, const QRegion& clip, QPoint at);
    void MoveOnWindow(const BitmapView& now, int32_t k, const QRegion& clip, QPoint at);
    void SetClip(uint32_t gc, const QRegion& region, QPoint offset);
    void AttachSegment();
    // The server's segment for the shared pixels that hold from's first
    // pixel (attached on first use), and from's place in it; 0 when from is
    // not in shared pixels or the server cannot map them.
    uint32_t OwnSegment(const BitmapView& from, int32_t* x, int32_t* y, int32_t* rows);

    QWidget* view_ = nullptr;
    void* connection_ = nullptr;  // xcb_connection_t
    uint32_t window_ = 0, pixmap_ = 0, plainGc_ = 0, clipGc_ = 0;
    uint8_t depth_ = 0;
    int32_t width_ = 0, height_ = 0;
    int32_t start_ = 0;  // the pixmap column shown at the view's left edge
    bool pixmapValid_ = false;
    bool windowIntact_ = false;
    bool unobscured_ = false;
    QRegion lastClip_;
    QPoint lastAt_;  // the view's place in its window at the last Show
    uint32_t maxRequestBytes_ = 0;
    uint64_t windowMoves_ = 0;
    uint64_t pixmapMoves_ = 0;
    uint64_t rowsSent_ = 0;
    uint64_t ownRowsSent_ = 0;
    bool attachFds_ = false;  // the server maps memory files we pass (MIT-SHM 1.2)
    bool ownPut_ = false;     // the last Send put from the picture's own pixels
    // The memory files attached to the server: the store's id and our segment.
    std::vector<std::pair<uint64_t, uint32_t>> ownSegments_;
    // The window shows the segment as it is (the last Show sent a whole
    // picture through it, and the window is intact).
    bool segmentShown_ = false;
    std::vector<uint32_t> buffer_;  // rows for a put through the connection
    // Shared with the server (MIT-SHM), the view's size: pictures go through
    // it when the server can reach it; else through the connection.
    uint32_t segment_ = 0;
    uint32_t* shared_ = nullptr;
    std::vector<uint32_t> rects_;  // xcb_rectangle_t, two words each
};

// X11Picture as a view's picture sink: each picture goes to the server within
// the part of the view that shows it (less its children, within what Qt
// counts visible), while the window is exposed. While it is used, Qt's
// backing store does not follow the view's pixels: an expose of the window
// (uncovered, mapped again) repaints the view through Qt.
class X11PictureSink final : public QObject, public PictureSink {
  public:
    // For view on the X11 platform with matching pixels (see X11Picture::Create),
    // else nullptr. The view's window must exist.
    static std::unique_ptr<X11PictureSink> Create(QWidget& view, bool scrolls);

    bool Show(const BitmapView& now, int32_t k) override;
    void Forget() override { picture_->Forget(); }
    bool Displaced() override { return picture_->Moved(); }
    void SetWindowCover(WindowCover cover) override {
        picture_->SetUnobscured(cover == WindowCover::None);
    }
    SinkCounts Counts() const override;
    const X11Picture& Picture() const { return *picture_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    X11PictureSink(QWidget& view, std::unique_ptr<X11Picture> picture);
    QWidget& view_;
    std::unique_ptr<X11Picture> picture_;
};

// Whether a top-level window is covered by others: the X server's visibility
// notices, which Qt does not ask for (a covered window stays "exposed" for
// Qt). GUI thread only.
class X11Visibility final : public QAbstractNativeEventFilter, public CoverWatch {
  public:
    // For window on the X11 platform (its native window must exist, and is
    // best not mapped yet, so that the first notice comes), else nullptr.
    // changed(cover) is called whenever the cover changes.
    static std::unique_ptr<X11Visibility> Watch(QWidget* window,
                                                std::function<void(WindowCover)> changed);
    ~X11Visibility() override;
    X11Visibility(const X11Visibility&) = delete;
    X11Visibility& operator=(const X11Visibility&) = delete;

    WindowCover Current() const override { return cover_; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    X11Visibility() = default;
    uint32_t window_ = 0;
    // Until the first notice nothing is known: taken as partly covered, so
    // that nothing is copied from the window, and presented anyway.
    WindowCover cover_ = WindowCover::Partly;
    std::function<void(WindowCover)> changed_;
};

}  // namespace echolad
