// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/qt_picture_sink.h"

#include <QBackingStore>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <cstring>

namespace echolad {

// The pixels move within the window's backing store (QWidget::scroll), and
// only the new columns are painted. Qt moves any repaint still pending for
// the view along, and falls back to repainting the whole rectangle when its
// store cannot scroll.
bool QtPictureSink::Show(const BitmapView&, int32_t k) {
    if (k <= 0) return false;
    const QRegion moving = OwnRegion(view_);
    for (const QRect& r : moving) {
        if (r.width() > k) {
            view_.scroll(-k, 0, r);  // also asks for the k columns at r's right end
        } else {
            view_.update(r);
        }
    }
    return true;
}

// The store's 32-bit forms whose opaque pixel equals ours are RGB32 and
// premultiplied ARGB32 (0xFFRRGGBB either way). Qt's own drawImage spreads a
// large copy over its thread pool, and the wake-ups cost more than the copy;
// a row memcpy on this thread is the cheapest blit.
bool CopyIntoBackingStore(QWidget& view, QPainter& p, const QImage& img) {
    QBackingStore* store = view.backingStore();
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
    if (target->devicePixelRatio() != 1.0 || view.devicePixelRatio() != 1.0) return false;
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

}  // namespace echolad
