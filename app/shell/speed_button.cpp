// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/speed_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "assets/artwork.h"

namespace echolad {

SpeedButton::SpeedButton(QWidget* parent, const QString& name, const QRect& place, QImage faces)
    : QWidget(parent), faces_(std::move(faces)) {
    setObjectName(name);
    setGeometry(place);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);  // speed buttons never take the focus
    setAccessibleName(name);
}

void SpeedButton::SetDown(bool down) {
    if (down_ == down) return;
    down_ = down;
    update();
}

void SpeedButton::SetShown(bool shown) {
    if (isHidden() == !shown) return;
    setVisible(shown);
}

void SpeedButton::SetActive(bool enabled) {
    if (isEnabled() == enabled) return;
    setEnabled(enabled);
}

int SpeedButton::FaceIndex() const {
    if (!isEnabled()) return 1;
    if (pressed_ && inside_) return 2;
    return down_ ? 3 : 0;
}

void SpeedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, 0), faces_, QRect(FaceIndex() * width(), 0, width(), height()));
}

void SpeedButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pressed_ = inside_ = true;
    update();
}

void SpeedButton::mouseMoveEvent(QMouseEvent* e) {
    if (!pressed_) return;
    const bool in = rect().contains(e->position().toPoint());
    if (in == inside_) return;
    inside_ = in;
    update();
}

void SpeedButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    const bool click = inside_;
    pressed_ = inside_ = false;
    update();
    if (click) emit clicked();
}

void SpeedButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        pressed_ = inside_ = false;
        update();
    }
    QWidget::changeEvent(e);
}

}  // namespace echolad
