// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/range_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace echolad {
namespace {

// The bar's colours: medium grey track, grey buttons, silver highlight, and
// the border colour 0x202020 around the handle and the arrows.
const QColor kMedGray(0xA0, 0xA0, 0xA4);
const QColor kButton(0x80, 0x80, 0x80);
const QColor kHighlight(0xC0, 0xC0, 0xC0);
const QColor kBorder(0x20, 0x20, 0x20);
const QColor kShadow(0x50, 0x50, 0x50);

QBrush PatternBrush() {
    // A one-pixel check of the track colour and a darker grey.
    QImage tile(2, 2, QImage::Format_RGB32);
    const QRgb a = kMedGray.darker(135).rgb();
    const QRgb b = QColor(0x4C, 0x4C, 0x4E).rgb();
    tile.setPixel(0, 0, a);
    tile.setPixel(1, 1, a);
    tile.setPixel(1, 0, b);
    tile.setPixel(0, 1, b);
    return QBrush(tile);
}

void FlatButton(QPainter& p, const QRect& r, bool pressed) {
    p.fillRect(r, pressed ? kButton.darker(120) : kButton);
    p.setPen(pressed ? kShadow : kHighlight);
    p.drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
    p.drawLine(r.left() + 1, r.top() + 1, r.left() + 1, r.bottom() - 1);
    p.setPen(pressed ? kHighlight : kShadow);
    p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
    p.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);
    p.setPen(kBorder);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

}  // namespace

RangeBar::RangeBar(QWidget* parent, const QString& name, const QRect& place, int min, int max,
                   int position)
    : QWidget(parent), min_(min), max_(max), position_(position) {
    setObjectName(name);
    setAccessibleName(name);
    setGeometry(place);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    repeat_.setInterval(60);
    connect(&repeat_, &QTimer::timeout, this, [this] {
        repeat_.setInterval(60);
        Step();
    });
}

void RangeBar::SetState(int min, int max, int position) {
    if (min == min_ && max == max_ && position == position_) return;
    min_ = min;
    max_ = max;
    position_ = position;
    update();
}

void RangeBar::SetShown(bool shown) {
    if (isHidden() == !shown) return;
    setVisible(shown);
}

void RangeBar::SetActive(bool enabled) {
    if (isEnabled() == enabled) return;
    setEnabled(enabled);
}

QRect RangeBar::TrackRect() const {
    return QRect(ArrowWidth(), 0, width() - 2 * ArrowWidth(), height());
}

QRect RangeBar::HandleRect() const {
    const QRect t = TrackRect();
    const int travel = std::max(0, t.width() - HandleWidth());
    const int span = std::max(1, max_ - min_);
    const int p = std::clamp(position_, min_, std::max(min_, max_));
    const int x =
        t.left() + static_cast<int>((static_cast<int64_t>(p - min_) * travel + span / 2) / span);
    return QRect(x, 0, HandleWidth(), height());
}

int RangeBar::PositionAt(int x) const {
    const QRect t = TrackRect();
    const int travel = std::max(1, t.width() - HandleWidth());
    const int offset = std::clamp(x - t.left() - HandleWidth() / 2, 0, travel);
    const int span = max_ - min_;
    return min_ + static_cast<int>((static_cast<int64_t>(offset) * span + travel / 2) / travel);
}

void RangeBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect t = TrackRect();
    p.fillRect(t, PatternBrush());
    p.setPen(kBorder);
    p.drawLine(t.left(), 0, t.right(), 0);
    p.drawLine(t.left(), height() - 1, t.right(), height() - 1);

    // Arrow buttons.
    const QRect la(0, 0, ArrowWidth(), height());
    const QRect ra(width() - ArrowWidth(), 0, ArrowWidth(), height());
    FlatButton(p, la, hold_ == Hold::LeftArrow);
    FlatButton(p, ra, hold_ == Hold::RightArrow);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? QColor(0x18, 0x18, 0x18) : QColor(0x60, 0x60, 0x60));
    const double cy = height() / 2.0;
    const double lx = la.center().x() + 0.5, rx = ra.center().x() + 0.5;
    p.drawPolygon(
        QPolygonF({QPointF(lx - 2.5, cy), QPointF(lx + 1.5, cy - 4), QPointF(lx + 1.5, cy + 4)}));
    p.drawPolygon(
        QPolygonF({QPointF(rx + 2.5, cy), QPointF(rx - 1.5, cy - 4), QPointF(rx - 1.5, cy + 4)}));
    p.setRenderHint(QPainter::Antialiasing, false);

    // Handle with its grip.
    const QRect h = HandleRect();
    FlatButton(p, h, false);
    const int gx = h.center().x() - 3;
    for (int i = 0; i < 3; ++i) {
        p.setPen(kShadow.darker(130));
        p.drawLine(gx + 3 * i, 4, gx + 3 * i, height() - 6);
        p.setPen(kHighlight);
        p.drawLine(gx + 3 * i + 1, 4, gx + 3 * i + 1, height() - 6);
    }
    if (hasFocus()) {
        p.setPen(QColor(0xE0, 0xE0, 0xE0));
        p.drawLine(h.left() + 3, height() - 3, h.right() - 3, height() - 3);
    }
}

void RangeBar::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    emit mouseDown(e->button());  // the form may move the position here
    if (e->button() != Qt::LeftButton) return;
    const int x = e->position().toPoint().x();
    const QRect h = HandleRect();
    if (x < ArrowWidth()) {
        hold_ = Hold::LeftArrow;
    } else if (x >= width() - ArrowWidth()) {
        hold_ = Hold::RightArrow;
    } else if (x >= h.left() && x <= h.right()) {
        hold_ = Hold::Handle;
        grabOffset_ = x - h.left();
        update();
        return;
    } else {
        hold_ = x < h.left() ? Hold::PageDown : Hold::PageUp;
        pageTarget_ = PositionAt(x);
    }
    Step();
    repeat_.start(350);  // first repeat after a pause, then quickly
    update();
}

void RangeBar::Step() {
    int target = position_;
    switch (hold_) {
        case Hold::LeftArrow:
            target = position_ - kSmallStep;
            break;
        case Hold::RightArrow:
            target = position_ + kSmallStep;
            break;
        case Hold::PageDown:
            if (position_ <= pageTarget_) return repeat_.stop();
            target = std::max(position_ - kPageStep, pageTarget_);
            break;
        case Hold::PageUp:
            if (position_ >= pageTarget_) return repeat_.stop();
            target = std::min(position_ + kPageStep, pageTarget_);
            break;
        default:
            return repeat_.stop();
    }
    target = std::clamp(target, min_, std::max(min_, max_));
    if (target != position_) emit positionRequested(target);
}

void RangeBar::mouseMoveEvent(QMouseEvent* e) {
    const int x = e->position().toPoint().x();
    if (hold_ == Hold::Handle) {
        const int p = PositionAt(x - grabOffset_ + HandleWidth() / 2);
        if (p != position_) emit positionRequested(p);
    } else if (hold_ == Hold::PageDown || hold_ == Hold::PageUp) {
        pageTarget_ = PositionAt(x);
    }
}

void RangeBar::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    hold_ = Hold::None;
    repeat_.stop();
    update();
}

void RangeBar::wheelEvent(QWheelEvent* e) {
    const int steps = e->angleDelta().y() / 120;
    if (steps == 0) return;
    const int target = std::clamp(position_ + steps * kSmallStep, min_, std::max(min_, max_));
    if (target != position_) emit positionRequested(target);
    e->accept();
}

void RangeBar::keyPressEvent(QKeyEvent* e) {
    int target = position_;
    switch (e->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            target -= kSmallStep;
            break;
        case Qt::Key_Right:
        case Qt::Key_Up:
            target += kSmallStep;
            break;
        case Qt::Key_PageDown:
            target -= kPageStep;
            break;
        case Qt::Key_PageUp:
            target += kPageStep;
            break;
        case Qt::Key_Home:
            target = min_;
            break;
        case Qt::Key_End:
            target = max_;
            break;
        default:
            return QWidget::keyPressEvent(e);
    }
    target = std::clamp(target, min_, std::max(min_, max_));
    if (target != position_) emit positionRequested(target);
}

}  // namespace echolad
