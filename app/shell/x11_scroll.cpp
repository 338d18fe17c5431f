/*
 * Issues raw xcb requests on Qt's own X connection to keep a view's picture in a server-side
 * pixmap and to watch whether a window is covered. Create checks that 32-bit pixels can be sent
 * unconverted and makes the pixmap and graphics contexts; after that each Show brings the pixmap
 * up to date through Upload, then copies a view-wide piece of it to the window. start_ and valid_
 * carry the state from one Show to the next. X11Visibility works apart from this: Watch selects
 * the notices and nativeEventFilter turns them into calls of changed_.
 */
#include "app/shell/x11_scroll.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace echolad {
namespace {

// Null without an application object or when Qt runs on a platform other than X11, so callers test
// the result before making requests.
xcb_connection_t* XConnection() {
    auto* app = qGuiApp;
    if (app == nullptr) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The window's visual is TrueColor with red, green and blue where our pixels
// hold them, and its depth's pixels are 32 bits in the client's byte order.
bool PixelsMatch(xcb_connection_t* c, xcb_window_t window, uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Rows are sent as they lie in memory, with no byte swapping, so the server has to read the
    // lowest byte of a word first.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool formatOk = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        // Depth does not settle a pixel's size: a server may store depth 24 in 24 or in 32 bits,
        // while Upload counts four bytes a pixel.
        if (f.data->depth == depth) formatOk = f.data->bits_per_pixel == 32;
    }
    if (!formatOk) return false;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (attributes == nullptr) return false;
    const xcb_visualid_t visual = attributes->visual;
    std::free(attributes);
    // The attributes give only the visual's id; its class and colour masks are found by searching
    // the setup data of the screens. An id that is not found counts as a mismatch.
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != depth) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != visual) continue;
                return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                       v.data->red_mask == 0xFF0000u && v.data->green_mask == 0xFF00u &&
                       v.data->blue_mask == 0xFFu;
            }
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<X11Scroll> X11Scroll::Create(QWidget* view) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    xcb_connection_t* c = XConnection();
    QWindow* handle = view->window()->windowHandle();
    // Sizes and positions from Qt are used as server pixels without scaling, which holds only at a
    // ratio of 1. The handle is null until the top-level widget has a native window.
    if (c == nullptr || handle == nullptr || view->devicePixelRatio() != 1.0) return nullptr;
    const auto window = static_cast<xcb_window_t>(handle->winId());
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (geometry == nullptr) return nullptr;
    const uint8_t depth = geometry->depth;
    std::free(geometry);
    if ((depth != 24 && depth != 32) || !PixelsMatch(c, window, depth)) return nullptr;

    std::unique_ptr<X11Scroll> s(new X11Scroll);
    s->view_ = view;
    s->connection_ = c;
    s->window_ = window;
    s->depth_ = depth;
    s->width_ = view->width();
    s->height_ = view->height();
    // xcb gives the limit in units of four bytes.
    s->maxRequestBytes_ = xcb_get_maximum_request_length(c) * 4u;
    s->pixmap_ = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, s->pixmap_, window, static_cast<uint16_t>(2 * s->width_),
                      static_cast<uint16_t>(s->height_));
    // With graphics exposures left on, each copy would also send an event back on Qt's connection.
    // Both contexts are made for the pixmap but fit the window too, because the two share depth
    // and screen.
    const uint32_t noExposures[] = {0};
    s->copyGc_ = xcb_generate_id(c);
    xcb_create_gc(c, s->copyGc_, s->pixmap_, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    // A second context carries the clip of the window copy; copyGc_ stays unclipped so that
    // uploads and moves inside the pixmap reach every column.
    s->clipGc_ = xcb_generate_id(c);
    xcb_create_gc(c, s->clipGc_, s->pixmap_, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    return s;
}

X11Scroll::~X11Scroll() {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    if (c == nullptr || XConnection() != c) return;  // the connection is gone with Qt's
    xcb_free_gc(c, copyGc_);
    xcb_free_gc(c, clipGc_);
    xcb_free_pixmap(c, pixmap_);
    xcb_flush(c);
}

// Columns fromColumn .. fromColumn + columns - 1 of from into the pixmap at
// toColumn, in requests within the server's limit.
void X11Scroll::Upload(const BitmapView& from, int32_t fromColumn, int32_t columns,
                       int32_t toColumn) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    const size_t rowBytes = static_cast<size_t>(columns) * 4;
    // The 64 bytes leave space for the request's header. With a limit of 262140 bytes and 800
    // columns, 262076 / 3200 gives 81 rows a request; for 3 new columns the quotient far exceeds
    // usual heights and is clamped to height_. columns must be above zero, since rowBytes divides.
    const size_t room = maxRequestBytes_ > 64 ? maxRequestBytes_ - 64 : 0;
    const int32_t rowsPerPut =
        std::clamp(static_cast<int32_t>(room / rowBytes), int32_t{1}, height_);
    buffer_.resize(static_cast<size_t>(columns) * rowsPerPut);
    for (int32_t y0 = 0; y0 < height_; y0 += rowsPerPut) {
        const int32_t rows = std::min(rowsPerPut, height_ - y0);
        for (int32_t y = 0; y < rows; ++y) {
            std::memcpy(buffer_.data() + static_cast<size_t>(y) * columns,
                        from.Row(y0 + y) + fromColumn, rowBytes);
        }
        // xcb has copied or written the data when this returns, so the next round may refill
        // buffer_.
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, copyGc_,
                      static_cast<uint16_t>(columns), static_cast<uint16_t>(rows),
                      static_cast<int16_t>(toColumn), static_cast<int16_t>(y0), 0, depth_,
                      static_cast<uint32_t>(rowBytes * rows),
                      reinterpret_cast<const uint8_t*>(buffer_.data()));
    }
}

void X11Scroll::Show(const BitmapView& now, int32_t k, const QRegion& clip) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // A k of width_ or more leaves no old column to keep, so it is handled like a first picture.
    if (!valid_ || k <= 0 || k >= width_) {
        Upload(now, 0, width_, 0);
        start_ = 0;
        valid_ = true;
    } else if (start_ + width_ + k > 2 * width_) {
        // At the pixmap's end: the columns that stay go to its start.
        xcb_copy_area(c, pixmap_, pixmap_, copyGc_, static_cast<int16_t>(start_ + k), 0, 0, 0,
                      static_cast<uint16_t>(width_ - k), static_cast<uint16_t>(height_));
        // With width_ 800, start_ 798 and k 3, 798 + 800 + 3 = 1601 passes 1600: columns 801 to
        // 1597 were copied to 0 to 796, and the new three go to 797 to 799. The source begins
        // beyond width_ here, so it cannot overlap its destination.
        Upload(now, width_ - k, k, width_ - k);
        start_ = 0;
    } else {
        // With width_ 800, start_ 795 and k 3, the new columns land at 1595 to 1597 and the view
        // then shows 798 to 1597.
        Upload(now, width_ - k, k, start_ + width_);
        start_ += k;
    }
    // Asked for on each call, so a view moved inside its window is still drawn in the right place.
    const QPoint at = view_->mapTo(view_->window(), QPoint(0, 0));
    std::vector<xcb_rectangle_t> rects;
    for (const QRect& r : clip) {
        const QRect t = r.translated(at);
        rects.push_back({static_cast<int16_t>(t.x()), static_cast<int16_t>(t.y()),
                         static_cast<uint16_t>(t.width()), static_cast<uint16_t>(t.height())});
    }
    // The pixmap is already up to date at this point, so a Show with nothing visible still counts
    // as the last picture and the next one may be a move.
    if (rects.empty()) return;
    // The rectangles are already in window coordinates, hence the clip origin 0, 0. This replaces
    // the clip left by the previous Show.
    xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, clipGc_, 0, 0,
                            static_cast<uint32_t>(rects.size()), rects.data());
    xcb_copy_area(c, pixmap_, window_, clipGc_, static_cast<int16_t>(start_), 0,
                  static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()),
                  static_cast<uint16_t>(width_), static_cast<uint16_t>(height_));
    xcb_flush(c);
}

std::unique_ptr<X11Visibility> X11Visibility::Watch(QWidget* window,
                                                    std::function<void(bool obscured)> changed) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    xcb_connection_t* c = XConnection();
    QWindow* handle = window->windowHandle();
    if (c == nullptr || handle == nullptr) return nullptr;
    const auto id = static_cast<xcb_window_t>(handle->winId());
    // Our visibility notices on top of the events Qt selected.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    if (attributes == nullptr) return nullptr;
    // Setting an event mask replaces this client's whole selection on the window; without the bits
    // already there Qt would stop getting its own events.
    const uint32_t mask[] = {attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE};
    std::free(attributes);
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, mask);
    xcb_flush(c);
    std::unique_ptr<X11Visibility> v(new X11Visibility);
    v->window_ = id;
    v->changed_ = std::move(changed);
    qGuiApp->installNativeEventFilter(v.get());
    return v;
}

X11Visibility::~X11Visibility() {
    if (qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
}

bool X11Visibility::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    if ((e->response_type & 0x7F) != XCB_VISIBILITY_NOTIFY) return false;
    const auto* v = static_cast<const xcb_visibility_notify_event_t*>(message);
    if (v->window != window_) return false;
    // Partly covered counts as visible, so a change between partly covered and uncovered makes no
    // call.
    const bool obscured = v->state == XCB_VISIBILITY_FULLY_OBSCURED;
    if (obscured != obscured_) {
        // Stored before the call, so Obscured() already gives the new state inside the callback.
        obscured_ = obscured;
        if (changed_) changed_(obscured);
    }
    return false;  // Qt may look at it too
}

}  // namespace echolad
