// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#if ECHOLAD_X11
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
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

#if ECHOLAD_X11
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

// The window manager's answer to _NET_REQUEST_FRAME_EXTENTS for a new
// window of the program's kind: left, right, top and bottom, or nothing.
std::vector<uint32_t> RequestFrameExtents(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen == nullptr) return {};
    const xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    if (supported == XCB_ATOM_NONE || request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE)
        return {};
    // Only a window manager that says it answers is asked.
    bool answers = false;
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr)) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        const int n = xcb_get_property_value_length(r) / static_cast<int>(sizeof(xcb_atom_t));
        answers = std::find(atoms, atoms + n, request) != atoms + n;
        std::free(r);
    }
    if (!answers) return {};
    // A window of its own, never mapped, asked about instead of the program's
    // (which must not exist before it is placed).
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe;
    message.type = request;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    std::vector<uint32_t> answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (answer.empty() && std::chrono::steady_clock::now() < end) {
        if (xcb_get_property_reply_t* r = xcb_get_property_reply(
                c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr)) {
            if (r->format == 32 && xcb_get_property_value_length(r) == 16) {
                const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
                answer.assign(v, v + 4);
            }
            std::free(r);
        }
        if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    return answer;
}
#endif

}  // namespace

QSize ExpectedFrameSize() {
#if ECHOLAD_X11
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr) return QSize(0, 0);
    const std::vector<uint32_t> e = RequestFrameExtents(c);
    if (e.size() != 4 || e[0] + e[1] > 1000 || e[2] + e[3] > 1000) return QSize(0, 0);
    // The answer is in the screen's pixels; the layout in the window's.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    return {qRound((e[0] + e[1]) / ratio), qRound((e[2] + e[3]) / ratio)};
#else
    return QSize(0, 0);
#endif
}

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
