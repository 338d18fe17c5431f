// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace echolad {
namespace {

const QString kScrollName = QStringLiteral("LayoutScroll");
const QString kContentName = QStringLiteral("Layout");

// The smallest client area given: room for the two scroll bars and a little
// of the layout between them, whatever the screen.
constexpr int kMinimumClient = 64;

QScrollArea* ScrollOf(const QWidget& window) {
    return window.findChild<QScrollArea*>(kScrollName, Qt::FindDirectChildrenOnly);
}

QScrollArea* WrapInScrollArea(QWidget& window, QSize layout) {
    // The children as they are now, non-window widgets only: the menus and
    // message boxes are windows of their own and stay with the window.
    std::vector<std::pair<QWidget*, bool>> children;
    for (QObject* o : window.children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w != nullptr && !w->isWindow()) children.emplace_back(w, w->isHidden());
    }
    auto* scroll = new QScrollArea(&window);
    scroll->setObjectName(kScrollName);
    scroll->setFrameShape(QFrame::NoFrame);
    // The window's keys stay the window's: the area never takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(false);
    auto* content = new QWidget;
    content->setObjectName(kContentName);
    content->setFixedSize(layout);
    content->setAutoFillBackground(true);
    content->setPalette(window.palette());
    content->setFont(window.font());
    for (const auto& [w, hidden] : children) {
        w->setParent(content);  // each goes on top: the stacking order is kept
        w->setVisible(!hidden);
    }
    scroll->setWidget(content);
    scroll->viewport()->setPalette(window.palette());
    // The views put their pictures on the window themselves, past Qt's
    // backing store: after a scroll everything is painted anew, so that no
    // stale picture is moved along with the layout.
    for (QScrollBar* bar : {scroll->horizontalScrollBar(), scroll->verticalScrollBar()}) {
        QObject::connect(bar, &QScrollBar::valueChanged, content, [content] { content->update(); });
    }
    scroll->setGeometry(window.rect());
    scroll->show();
    return scroll;
}

}  // namespace

std::vector<ScreenSize> ScreenAreas() {
    std::vector<ScreenSize> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    auto add = [&areas](const QScreen* s) {
        const QRect a = s->availableGeometry();
        areas.push_back(ScreenSize{a.width(), a.height(), a.left(), a.top()});
    };
    if (primary != nullptr) add(primary);
    for (const QScreen* s : QGuiApplication::screens())
        if (s != primary) add(s);
    return areas;
}

QSize FrameSize(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {std::max(0, frame.width() - client.width()),
            std::max(0, frame.height() - client.height())};
}

void FitClientArea(QWidget& window, QSize layout, QSize client) {
    client = client.expandedTo(QSize(kMinimumClient, kMinimumClient));
    QScrollArea* scroll = ScrollOf(window);
    const bool cut = client.width() < layout.width() || client.height() < layout.height();
    if (scroll == nullptr && cut) scroll = WrapInScrollArea(window, layout);
    // Unwrapped, the window is the layout; wrapped, a window cut in one
    // direction is wider or taller than the layout by the scroll bar.
    window.setFixedSize(scroll == nullptr ? layout : client);
    if (scroll != nullptr) scroll->setGeometry(QRect(QPoint(0, 0), client));
}

int ScrollBarExtent(const QWidget& window) {
    const QStyle* style = window.style();
    int extent = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &window);
    if (style->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, &window))
        extent += std::max(
            0, style->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, &window));
    return extent;
}

QWidget& LayoutWidget(QWidget& window) {
    const QScrollArea* scroll = ScrollOf(window);
    return scroll != nullptr && scroll->widget() != nullptr ? *scroll->widget() : window;
}

void WatchScreens(QWidget& window, std::function<void()> changed) {
    auto* app = qGuiApp;
    auto watch = [&window, changed](QScreen* s) {
        QObject::connect(s, &QScreen::availableGeometryChanged, &window, [changed] { changed(); });
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    QObject::connect(app, &QGuiApplication::screenAdded, &window, [watch, changed](QScreen* s) {
        watch(s);
        changed();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, &window, [changed] { changed(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, &window,
                     [changed] { changed(); });
}

}  // namespace echolad
