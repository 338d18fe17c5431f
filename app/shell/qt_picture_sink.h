// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own painting as a picture sink (picture_sink.h): a scroll moves the
// pixels within the window's backing store (QWidget::scroll) and only the
// new columns are painted; any other picture is repainted. A paint copies the
// bitmap's rows straight into the backing store (CopyIntoBackingStore).
//
// Threads: GUI thread only.
#pragma once

#include "app/shell/picture_sink.h"

class QImage;
class QPainter;

namespace echolad {

class QtPictureSink final : public PictureSink {
  public:
    explicit QtPictureSink(QWidget& view) : view_(view) {}
    bool Show(const BitmapView& now, int32_t k) override;
    // The backing store is what the screen shows, and Qt moves it along.
    void Forget() override {}
    bool Displaced() override { return false; }
    void SetWindowCover(WindowCover) override {}
    SinkCounts Counts() const override { return {}; }

  private:
    QWidget& view_;
};

// Copies image's rows into the backing store of view's window, where
// painter paints into that store at a plain offset and the store holds
// 32-bit pixels whose opaque form equals the image's (RGB32). Only the rows
// and columns of the paint's clip are written. Returns false (nothing
// written) anywhere else: a grab, a scaled screen.
bool CopyIntoBackingStore(QWidget& view, QPainter& painter, const QImage& image);

}  // namespace echolad
