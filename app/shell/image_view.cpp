// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/image_view.h"

#include <QWindow>

#include "app/shell/x11_picture.h"

#include <QBackingStore>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include <cstring>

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
        picture.strideBytes == shown_.strideBytes)
        return false;
    const BitmapView before = shown_;
    shown_ = picture;
    if (!isVisible()) {  // showing the view paints all of it
        if (x11_) x11_->Forget();
        return false;
    }
    if (!ShowOnServer(before, picture) && !ScrollShown(before, picture)) update();
    return true;
}

void ImageView::SetWindowUnobscured(bool unobscured) {
    unobscured_ = unobscured;
    if (x11_) x11_->SetUnobscured(unobscured);
}

// The view less what its visible children cover: their pixels are not the
// picture's.
QRegion ImageView::OwnRegion() const {
    QRegion own(rect());
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w != nullptr && !w->isWindow() && w->isVisible()) own -= w->geometry();
    }
    return own;
}

// How many columns now is before moved left, or -1 when it is not a move
// worth making (a large move would send most of the picture anyway).
int32_t ImageView::ScrollOf(const BitmapView& before, const BitmapView& now) const {
    if (scrollRule_ == nullptr || now.width != width() || now.height != height()) return -1;
    const int32_t k = scrollRule_(before, now);
    return k > 0 && k <= width() / 2 ? k : -1;
}

// Under X11 the view puts its pictures on the server itself (x11_picture.h):
// no copy into Qt's backing store, one copy onto the window, and a scroll
// sends only the columns that came in. What this view's children cover is
// left out: their pixels are not the picture's.
bool ImageView::ShowOnServer(const BitmapView& before, const BitmapView& now) {
    QWindow* handle = window()->windowHandle();
    if (handle == nullptr) return false;
    if (!x11Tried_) {
        x11Tried_ = true;
        x11_ = X11Picture::Create(this, scrollRule_ != nullptr);
        if (!x11_) return false;
        handle->installEventFilter(this);
        x11_->SetUnobscured(unobscured_);
    }
    if (!x11_ || now.width != width() || now.height != height()) return false;
    if (!handle->isExposed()) {
        x11_->Forget();
        return false;
    }
    const QRegion shows = OwnRegion();
    const int32_t k = ScrollOf(before, now);
    x11_->Show(now, k, shows.intersected(visibleRegion()));
    ++serverShows_;
    if (k > 0) ++scrolls_;
    return true;
}

// Elsewhere the pixels move within the window's backing store
// (QWidget::scroll), and only the new columns are painted. Qt moves any
// repaint still pending for the view along, and falls back to repainting the
// whole rectangle when its store cannot scroll.
bool ImageView::ScrollShown(const BitmapView& before, const BitmapView& now) {
    const int32_t k = ScrollOf(before, now);
    if (k <= 0) return false;
    const QRegion moving = OwnRegion();
    for (const QRect& r : moving) {
        if (r.width() > k) {
            scroll(-k, 0, r);  // also asks for the k columns at r's right end
        } else {
            update(r);
        }
    }
    ++scrolls_;
    return true;
}

// The window's pixels were lost (uncovered, mapped again): Qt shows them from
// its backing store, which does not hold what the view put on the server, so
// the view repaints through Qt.
bool ImageView::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Expose && x11_ && watched == window()->windowHandle()) update();
    return QWidget::eventFilter(watched, e);
}

// The bitmap's rows copied straight into the window's backing store, when the
// painter draws into it (not into a grab's pixmap) at a plain offset, and the
// store holds 32-bit pixels whose opaque form equals ours (RGB32 or
// premultiplied ARGB32: 0xFFRRGGBB either way). Only the rows and columns of
// the paint's clip are written, exactly what the painter would touch. Qt's
// own drawImage spreads a large copy over its thread pool, and the wake-ups
// cost more than the copy; a row memcpy on this thread is the cheapest blit.
bool ImageView::BlitIntoBackingStore(QPainter& p, const QImage& img) {
    QBackingStore* store = backingStore();
    QPaintEngine* engine = p.paintEngine();
    if (store == nullptr || engine == nullptr || engine->paintDevice() != store->paintDevice()) {
        return false;
    }
    QPaintDevice* device = store->paintDevice();
    if (device->devType() != QInternal::Image) return false;
    auto* target = static_cast<QImage*>(device);
    if (target->format() != QImage::Format_RGB32 &&
        target->format() != QImage::Format_ARGB32_Premultiplied) {
        return false;
    }
    if (target->devicePixelRatio() != 1.0 || devicePixelRatio() != 1.0) return false;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate) return false;
    const QPoint origin(qRound(t.dx()), qRound(t.dy()));
    const QRect mine = QRect(origin, img.size()).intersected(target->rect());
    QRegion clip = engine->systemClip();
    if (clip.isEmpty()) clip = QRegion(mine);
    uchar* const to = target->bits();  // the store's own pixels (it is not shared)
    const qsizetype toStride = target->bytesPerLine();
    const uchar* const from = img.constBits();
    const qsizetype fromStride = img.bytesPerLine();
    for (const QRect& c : clip) {
        const QRect r = c.intersected(mine);
        if (r.isEmpty()) continue;
        const size_t bytes = static_cast<size_t>(r.width()) * 4;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            std::memcpy(to + y * toStride + r.left() * 4,
                        from + (y - origin.y()) * fromStride + (r.left() - origin.x()) * 4, bytes);
        }
    }
    return true;
}

void ImageView::paintEvent(QPaintEvent* e) {
    ++paints_;
    // Qt's pixels go over what the view put on the server: the server's copies
    // start anew.
    if (x11_) x11_->Forget();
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
    if (BlitIntoBackingStore(p, img)) {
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
