#include "app/shell/image_view.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace echolad {

ImageView::ImageView(QWidget* parent, const QString& name, const QRect& place, QColor background)
    : QWidget(parent), background_(background) {
    setObjectName(name);
    setAccessibleName(name);
    setGeometry(place);
    // We paint every pixel ourselves: no background fill before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageView::SetImage(const BitmapView& picture) {
    if (picture.bits == shown_.bits && picture.revision == shown_.revision &&
        picture.width == shown_.width && picture.height == shown_.height &&
        picture.strideBytes == shown_.strideBytes)
        return;
    shown_ = picture;
    if (isVisible()) update();
}

void ImageView::SetShown(bool shown) {
    if (isHidden() == !shown) return;
    setVisible(shown);
}

void ImageView::paintEvent(QPaintEvent* e) {
    ++paints_;
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (shown_.bits == nullptr) {
        p.fillRect(e->rect(), background_);
        return;
    }
    // A QImage over the bitmap's own memory: no copy, no conversion.
    const QImage img(reinterpret_cast<const uchar*>(shown_.bits), shown_.width, shown_.height,
                     shown_.strideBytes, QImage::Format_ARGB32);
    const QRect r = e->rect();
    p.drawImage(r.topLeft(), img, r);
    if (shown_.width < width() || shown_.height < height()) {
        p.fillRect(QRect(shown_.width, 0, width() - shown_.width, height()), background_);
        p.fillRect(QRect(0, shown_.height, shown_.width, height() - shown_.height), background_);
    }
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

void PictureView::SetShown(bool shown) {
    if (isHidden() == !shown) return;
    setVisible(shown);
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
