// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/image_view.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "app/shell/display_output.h"
#include "app/shell/qt_picture_sink.h"

namespace echolad {

ImageView::ImageView(QWidget* parent, const QString& name, const QRect& place, QColor background)
    : QWidget(parent), background_(background) {
    setObjectName(name);
    setAccessibleName(name);
    setGeometry(place);
    // We paint every pixel ourselves: no background fill before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ImageView::~ImageView() = default;

bool ImageView::SetImage(const BitmapView& picture) {
    if (picture.bits == shown_.bits && picture.revision == shown_.revision &&
        picture.width == shown_.width && picture.height == shown_.height &&
        picture.strideBytes == shown_.strideBytes) {
        // Moved within its window, the view keeps its picture, but what the
        // sink put on the screen stayed behind: Qt repaints it.
        if (sink_ && isVisible() && sink_->Displaced()) update();
        return false;
    }
    const BitmapView before = shown_;
    shown_ = picture;
    if (!isVisible()) {  // showing the view paints all of it
        if (sink_) sink_->Forget();
        return false;
    }
    if (!sink_) {
        sink_ = MakePictureSink(*this, scrollRule_ != nullptr);
        sink_->SetWindowCover(cover_);
    }
    const int32_t k = ScrollOf(before, picture);
    if (!sink_->Show(picture, k)) {
        update();
        return true;
    }
    ++sinkShows_;
    if (k > 0) ++scrolls_;
    return true;
}

void ImageView::SetWindowCover(WindowCover cover) {
    cover_ = cover;
    if (sink_) sink_->SetWindowCover(cover);
}

// How many columns now is before moved left, or -1 when it is not a move
// worth making (a large move would send most of the picture anyway).
int32_t ImageView::ScrollOf(const BitmapView& before, const BitmapView& now) const {
    if (scrollRule_ == nullptr || now.width != width() || now.height != height()) return -1;
    const int32_t k = scrollRule_(before, now);
    return k > 0 && k <= width() / 2 ? k : -1;
}

void ImageView::paintEvent(QPaintEvent* e) {
    ++paints_;
    // Qt's pixels go over what the sink put on the screen: its copies start
    // anew.
    if (sink_) sink_->Forget();
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (shown_.bits == nullptr) {
        p.fillRect(e->rect(), background_);
        return;
    }
    if (shown_.width < width() || shown_.height < height()) {
        p.fillRect(QRect(shown_.width, 0, width() - shown_.width, height()), background_);
        p.fillRect(QRect(0, shown_.height, shown_.width, height() - shown_.height), background_);
    }
    // A QImage over the bitmap's own memory: no copy, no conversion. The
    // window's bitmaps are opaque (alpha 0xFF everywhere), and an opaque
    // 0xAARRGGBB pixel is exactly Qt's RGB32 pixel 0xFFRRGGBB.
    const QImage img(reinterpret_cast<const uchar*>(shown_.bits), shown_.width, shown_.height,
                     shown_.strideBytes, QImage::Format_RGB32);
    if (CopyIntoBackingStore(*this, p, img)) {
        ++directBlits_;
        return;
    }
    // Anywhere else (a grab, a scaled screen): SourceOver of an opaque RGB32
    // image, which Qt copies without a per-pixel conversion.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRect r = e->rect();
    p.drawImage(r.topLeft(), img, r);
}

void ImageView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) pressed_ = true;
}

void ImageView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    if (rect().contains(e->position().toPoint())) emit clicked();
}

void ImageView::contextMenuEvent(QContextMenuEvent* e) {
    emit contextMenuRequested(e->globalPos());
    e->accept();
}

PictureView::PictureView(QWidget* parent, const QString& name, const QRect& place, QImage picture,
                         bool transparent)
    : QWidget(parent), picture_(std::move(picture)), transparent_(transparent) {
    setObjectName(name);
    setAccessibleName(name);
    setGeometry(place);
    if (!transparent_) setAttribute(Qt::WA_OpaquePaintEvent);
    // Opaque pictures are stored premultiplied once, so blitting them is a copy.
    if (!transparent_)
        picture_ = picture_.convertToFormat(QImage::Format_RGB32);
    else
        picture_ = picture_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void PictureView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    if (!transparent_) p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(e->rect().topLeft(), picture_, e->rect());
}

void PictureView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

}  // namespace echolad
