// SPDX-License-Identifier: GPL-3.0-or-later
// Widgets that show pictures:
//   ImageView   - one of the form's 32-bit ARGB bitmaps (opaque), shown only
//                 when the picture's revision, address or size changed since
//                 it was last shown. Under X11 the view puts it on the
//                 server itself (x11_picture.h); elsewhere, and when Qt
//                 repaints it, it is blitted straight from the bitmap's
//                 memory into Qt's backing store (a QImage over it, no pixel
//                 conversion). A view given a scroll rule moves the pixels it
//                 already shows when the rule says the new picture is the old
//                 one moved left, and sends only the columns that came in;
//   PictureView - a fixed artwork picture.
// Both report left clicks and context-menu requests.
//
// Threads: GUI thread only.
#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "platform/bitmap.h"

namespace echolad {

class X11Picture;

class ImageView : public QWidget {
    Q_OBJECT
  public:
    // background: what the view shows where no bitmap is given.
    ImageView(QWidget* parent, const QString& name, const QRect& place, QColor background);
    ~ImageView() override;

    // How many columns the picture now moved left since before with only
    // its rightmost columns new, or -1 when unknown (then all is repainted).
    using ScrollRule = int32_t (*)(const BitmapView& before, const BitmapView& now) noexcept;

    // Shows picture; repaints only when it changed since the last call, and
    // with a scroll rule only what the move brought in. Returns whether it
    // changed.
    bool SetImage(const BitmapView& picture);
    void SetScrollRule(ScrollRule rule) { scrollRule_ = rule; }
    // Whether no other window covers the view's window (X11 visibility
    // notices): only then may a scroll move the pixels on the window itself.
    void SetWindowUnobscured(bool unobscured);
    void SetShown(bool shown);
    // Paints since construction (tests and the CPU budget check use it).
    uint64_t PaintCount() const { return paints_; }
    // Paints that copied the rows straight into the backing store.
    uint64_t DirectBlits() const { return directBlits_; }
    // Pictures shown by moving the pixels already shown.
    uint64_t Scrolls() const { return scrolls_; }
    // Pictures the view put on the X server itself, past Qt's painting.
    uint64_t ServerShows() const { return serverShows_; }
    // The view's server-side picture, while it has one (tests look at it).
    const X11Picture* ServerPicture() const { return x11_.get(); }

  signals:
    void clicked();
    void contextMenuRequested(const QPoint& globalPos);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    bool BlitIntoBackingStore(QPainter& p, const QImage& img);
    bool ShowOnServer(const BitmapView& before, const BitmapView& now);
    bool ScrollShown(const BitmapView& before, const BitmapView& now);
    int32_t ScrollOf(const BitmapView& before, const BitmapView& now) const;
    QRegion OwnRegion() const;

    QColor background_;
    BitmapView shown_;
    uint64_t paints_ = 0;
    uint64_t directBlits_ = 0;
    uint64_t scrolls_ = 0;
    uint64_t serverShows_ = 0;
    bool unobscured_ = false;
    ScrollRule scrollRule_ = nullptr;
    // Under X11: the picture put on the server (see x11_picture.h). While
    // it is used, Qt's backing store does not follow the view's pixels; an
    // expose of the window repaints the view through Qt.
    std::unique_ptr<X11Picture> x11_;
    bool x11Tried_ = false;
    bool pressed_ = false;
};

class PictureView : public QWidget {
    Q_OBJECT
  public:
    // A picture with an alpha channel is drawn over what lies beneath it.
    PictureView(QWidget* parent, const QString& name, const QRect& place, QImage picture,
                bool transparent = false);
    void SetShown(bool shown);
    const QImage& Picture() const { return picture_; }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

  private:
    QImage picture_;
    bool transparent_;
};

}  // namespace echolad
