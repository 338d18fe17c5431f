// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/status_tips.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVariant>
#include <QWidget>

namespace echolad {

namespace {

// Dynamic properties: the status shown last (on the window), and per control
// its own tooltip and the one composed from it.
constexpr char kShownStatus[] = "echoladShownStatus";
constexpr char kOwnTip[] = "echoladOwnTip";
constexpr char kComposedTip[] = "echoladComposedTip";

}  // namespace

void ShowCaptureStatus(QWidget& window, const std::string& status) {
    const QString text = QString::fromStdString(status);
    const QVariant shown = window.property(kShownStatus);
    if (shown.isValid() && shown.toString() == text) return;
    window.setProperty(kShownStatus, text);
    for (const char* name : kStatusTipControls) {
        QWidget* w = window.findChild<QWidget*>(QString::fromLatin1(name));
        if (w == nullptr) continue;
        // A tooltip set by someone else since we composed ours is the control's own now.
        QString own = w->property(kOwnTip).toString();
        if (w->toolTip() != w->property(kComposedTip).toString()) own = w->toolTip();
        QString tip = own;
        if (!text.isEmpty()) tip += (own.isEmpty() ? QString() : QStringLiteral("\n")) + text;
        w->setProperty(kOwnTip, own);
        w->setProperty(kComposedTip, tip);
        w->setToolTip(tip);
    }
}

void KeepDriverLabelInPlace(QWidget& window) {
    auto* label = window.findChild<QLabel*>(QStringLiteral("LabelSPR"));
    if (label == nullptr || label->width() <= kDriverLabelMaxWidth) return;
    const QFontMetrics metrics(label->font());
    label->setText(metrics.elidedText(label->text(), Qt::ElideRight, kDriverLabelMaxWidth));
    label->resize(kDriverLabelMaxWidth, label->height());
}

}  // namespace echolad
