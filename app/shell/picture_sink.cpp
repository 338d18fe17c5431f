// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/picture_sink.h"

#include <QWidget>

namespace echolad {

QRegion OwnRegion(const QWidget& view) {
    QRegion own(view.rect());
    for (QObject* o : view.children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w != nullptr && !w->isWindow() && w->isVisible()) own -= w->geometry();
    }
    return own;
}

}  // namespace echolad
