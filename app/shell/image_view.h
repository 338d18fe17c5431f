// SPDX-License-Identifier: GPL-3.0-or-later
// Widgets that show pictures:
//   ImageView   - one of the form's 32-bit ARGB bitmaps (opaque), shown only
//                 when the picture's revision, address or size changed since
//                 it was last shown, through its picture sink
//                 (picture_sink.h: the display server's puts, or Qt's
//                 painting). When Qt paints the view, the bitmap is blitted
//                 straight from its memory into Qt's backing store (a QImage
//                 over it, no pixel conversion). A view given a scroll rule
//                 has the sink move the pixels it already shows when the rule
//                 says the new picture is the old one moved left, and send
//                 only the columns that came in;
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

#include "app/shell/picture_sink.h"
#include "platform/bitmap.h"

namespace echolad {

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
    // How much of the view's window other windows cover (CoverWatch): only
    // an uncovered window's pixels may be a scroll's source.
    void SetWindowCover(WindowCover cover);
    // Paints since construction (tests and the CPU budget check use it).
    uint64_t PaintCount() const { return paints_; }
    // Paints that copied the rows straight into the backing store.
    uint64_t DirectBlits() const { return directBlits_; }
    // Pictures shown by moving the pixels already shown.
    uint64_t Scrolls() const { return scrolls_; }
    // Pictures the sink put on the screen itself, without a repaint.
    uint64_t SinkShows() const { return sinkShows_; }
    // The view's picture sink, once it has shown a picture (null before).
    const PictureSink* Sink() const { return sink_.get(); }

  signals:
    void clicked();
    void contextMenuRequested(const QPoint& globalPos);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

  private:
    int32_t ScrollOf(const BitmapView& before, const BitmapView& now) const;

    QColor background_;
    BitmapView shown_;
    uint64_t paints_ = 0;
    uint64_t directBlits_ = 0;
    uint64_t scrolls_ = 0;
    uint64_t sinkShows_ = 0;
    WindowCover cover_ = WindowCover::Partly;
    ScrollRule scrollRule_ = nullptr;
    // Made at the first picture shown while the view is visible (its window
    // exists then).
    std::unique_ptr<PictureSink> sink_;
    bool pressed_ = false;
};

class PictureView : public QWidget {
    Q_OBJECT
  public:
    // A picture with an alpha channel is drawn over what lies beneath it.
    PictureView(QWidget* parent, const QString& name, const QRect& place, QImage picture,
                bool transparent = false);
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
