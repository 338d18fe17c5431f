// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/x11_picture.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/pixel_store.h"

namespace echolad {
namespace {

// The connection that Show left requests on for Flush to send.
xcb_connection_t* gUnflushed = nullptr;
// The connection on which pictures were put from their own pixels since the
// last Flush, and the one whose request after such puts has not been
// answered yet (its cookie's sequence).
xcb_connection_t* gUnread = nullptr;
xcb_connection_t* gAsked = nullptr;
unsigned int gAskedSequence = 0;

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
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool formatOk = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == depth) formatOk = f.data->bits_per_pixel == 32;
    }
    if (!formatOk) return false;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (attributes == nullptr) return false;
    const xcb_visualid_t visual = attributes->visual;
    std::free(attributes);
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

// A segment shared with the server for the view's pictures, when the server
// offers shared memory and can reach ours (not over a network).
void X11Picture::AttachSegment() {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // A server across a network would attach a segment of its own machine
    // by our number: only a server on a local socket shares our memory.
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&address), &length) !=
            0 ||
        address.ss_family != AF_UNIX)
        return;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm == nullptr || !shm->present) return;
    if (xcb_shm_query_version_reply_t* version =
            xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)) {
        attachFds_ = version->major_version > 1 ||
                     (version->major_version == 1 && version->minor_version >= 2);
        std::free(version);
    }
    const size_t bytes = static_cast<size_t>(width_) * height_ * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return;
    }
    const uint32_t segment = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(id), 1));
    // Once both sides are attached, the segment goes when both detach.
    shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
        std::free(error);
        shmdt(memory);
        return;
    }
    segment_ = segment;
    shared_ = static_cast<uint32_t*>(memory);
}

void X11Picture::Flush() {
    if (gUnflushed == nullptr) return;
    if (gUnread != nullptr) {
        // Requests are handled in order: once this request's reply is here,
        // the server has read the puts before it. Asked now, the reply is
        // in long before the next present looks for it (AwaitRead), so the
        // window thread does not wait for it.
        // An answer not taken yet is not needed: the new one covers its puts.
        if (gAsked != nullptr && XConnection() == gAsked) xcb_discard_reply(gAsked, gAskedSequence);
        gAsked = gUnread;
        gAskedSequence = xcb_get_input_focus(gUnread).sequence;
        gUnread = nullptr;
    }
    xcb_flush(gUnflushed);
    gUnflushed = nullptr;
}

void X11Picture::AwaitRead() {
    if (gAsked == nullptr) return;
    xcb_connection_t* c = gAsked;
    gAsked = nullptr;
    if (XConnection() != c) return;  // gone with Qt's
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus_cookie_t{gAskedSequence}, nullptr));
}

uint32_t X11Picture::OwnSegment(const BitmapView& from, int32_t* x, int32_t* y, int32_t* rows) {
    if (!attachFds_) return 0;
    SharedPixels pixels;
    if (!FindSharedPixels(from.bits, &pixels)) return 0;
    const auto offset =
        static_cast<size_t>(reinterpret_cast<const uint8_t*>(from.bits) - pixels.base);
    const auto stride = static_cast<size_t>(from.strideBytes);
    if (stride == 0 || stride % 4 != 0 || stride / 4 > 65535) return 0;
    *y = static_cast<int32_t>(offset / stride);
    *x = static_cast<int32_t>(offset % stride / 4);
    *rows = static_cast<int32_t>(pixels.bytes / stride);
    if (*rows > 65535) return 0;
    for (const auto& [id, segment] : ownSegments_)
        if (id == pixels.id) return segment;
    auto* c = static_cast<xcb_connection_t*>(connection_);
    const int fd = fcntl(pixels.fd, F_DUPFD_CLOEXEC, 0);  // the request takes it
    if (fd < 0) return 0;
    const uint32_t segment = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 1));
    if (error != nullptr) {
        std::free(error);
        attachFds_ = false;  // the copy into the segment from now on
        return 0;
    }
    ownSegments_.emplace_back(pixels.id, segment);
    return segment;
}

std::unique_ptr<X11Picture> X11Picture::Create(QWidget* view, bool scrolls) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    xcb_connection_t* c = XConnection();
    QWindow* handle = view->window()->windowHandle();
    if (c == nullptr || handle == nullptr || view->devicePixelRatio() != 1.0) return nullptr;
    const auto window = static_cast<xcb_window_t>(handle->winId());
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (geometry == nullptr) return nullptr;
    const uint8_t depth = geometry->depth;
    std::free(geometry);
    if ((depth != 24 && depth != 32) || !PixelsMatch(c, window, depth)) return nullptr;

    std::unique_ptr<X11Picture> s(new X11Picture);
    s->view_ = view;
    s->connection_ = c;
    s->window_ = window;
    s->depth_ = depth;
    s->width_ = view->width();
    s->height_ = view->height();
    s->maxRequestBytes_ = xcb_get_maximum_request_length(c) * 4u;
    const uint32_t noExposures[] = {0};
    if (scrolls) {
        s->pixmap_ = xcb_generate_id(c);
        xcb_create_pixmap(c, depth, s->pixmap_, window, static_cast<uint16_t>(2 * s->width_),
                          static_cast<uint16_t>(s->height_));
    }
    s->plainGc_ = xcb_generate_id(c);
    xcb_create_gc(c, s->plainGc_, window, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    s->clipGc_ = xcb_generate_id(c);
    xcb_create_gc(c, s->clipGc_, window, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    s->AttachSegment();
    return s;
}

X11Picture::~X11Picture() {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    if (c == nullptr || XConnection() != c) return;  // the connection is gone with Qt's
    xcb_free_gc(c, plainGc_);
    xcb_free_gc(c, clipGc_);
    if (pixmap_ != 0) xcb_free_pixmap(c, pixmap_);
    for (const auto& [id, segment] : ownSegments_) xcb_shm_detach(c, segment);
    if (shared_ != nullptr) {
        xcb_shm_detach(c, segment_);
        xcb_flush(c);
        // The server may still read it: the detach comes first, then ours.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        shmdt(shared_);
    }
    xcb_flush(c);
}

bool X11Picture::Moved() {
    const QPoint at = view_->mapTo(view_->window(), QPoint(0, 0));
    if (at == lastAt_) return false;
    lastAt_ = at;
    windowIntact_ = false;
    return true;
}

void X11Picture::SetUnobscured(bool unobscured) {
    if (unobscured != unobscured_) windowIntact_ = false;
    unobscured_ = unobscured;
}

// Whole pictures go through the segment, each part at its place in the
// view: the server reads it when it handles the put, without a reply to wait
// for. Were it ever so far behind that the next picture is already written,
// it would show that newer picture at the same place, which the next put
// shows anyway. Columns of a move go through the connection: the next move
// writes other columns at the same place, which must not be read for these.
void X11Picture::Send(uint32_t drawable, uint32_t gc, const BitmapView& from, const QRect& r,
                      QPoint offset, Part whole) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    const int32_t columns = r.width();
    const size_t rowBytes = static_cast<size_t>(columns) * 4;
    ownPut_ = false;
    int32_t ownX = 0, ownY = 0, ownRows = 0;
    const uint32_t own = whole != Part::Columns ? OwnSegment(from, &ownX, &ownY, &ownRows) : 0;
    if (own != 0) {
        // From the picture's own pixels: no copy, and no compare (there is
        // no copy to compare with); the server reads them before AwaitRead
        // returns.
        xcb_shm_put_image(c, drawable, gc, static_cast<uint16_t>(from.strideBytes / 4),
                          static_cast<uint16_t>(ownRows), static_cast<uint16_t>(ownX + r.left()),
                          static_cast<uint16_t>(ownY + r.top()), static_cast<uint16_t>(columns),
                          static_cast<uint16_t>(r.height()),
                          static_cast<int16_t>(offset.x() + r.left()),
                          static_cast<int16_t>(offset.y() + r.top()), depth_,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, own, 0);
        ownRowsSent_ += static_cast<uint64_t>(r.height());
        ownPut_ = true;
        gUnread = c;
        return;
    }
    if (shared_ != nullptr && whole != Part::Columns) {
        auto shared = [&](int32_t y) {
            return shared_ + static_cast<size_t>(y) * width_ + r.left();
        };
        int32_t top = r.top(), bottom = r.bottom();
        if (whole == Part::ChangedRows) {
            // The segment holds what the drawable shows: only the band of
            // rows that differ from it is sent.
            while (top <= bottom &&
                   std::memcmp(shared(top), from.Row(top) + r.left(), rowBytes) == 0)
                ++top;
            while (bottom >= top &&
                   std::memcmp(shared(bottom), from.Row(bottom) + r.left(), rowBytes) == 0)
                --bottom;
            if (top > bottom) return;
        }
        for (int32_t y = top; y <= bottom; ++y)
            std::memcpy(shared(y), from.Row(y) + r.left(), rowBytes);
        xcb_shm_put_image(
            c, drawable, gc, static_cast<uint16_t>(width_), static_cast<uint16_t>(height_),
            static_cast<uint16_t>(r.left()), static_cast<uint16_t>(top),
            static_cast<uint16_t>(columns), static_cast<uint16_t>(bottom + 1 - top),
            static_cast<int16_t>(offset.x() + r.left()), static_cast<int16_t>(offset.y() + top),
            depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
        rowsSent_ += static_cast<uint64_t>(bottom + 1 - top);
        return;
    }
    const size_t room = maxRequestBytes_ > 64 ? maxRequestBytes_ - 64 : 0;
    const int32_t rowsPerPut =
        std::clamp(static_cast<int32_t>(room / rowBytes), int32_t{1}, r.height());
    buffer_.resize(static_cast<size_t>(columns) * rowsPerPut);
    for (int32_t y0 = r.top(); y0 <= r.bottom(); y0 += rowsPerPut) {
        const int32_t rows = std::min(rowsPerPut, r.bottom() + 1 - y0);
        for (int32_t y = 0; y < rows; ++y) {
            std::memcpy(buffer_.data() + static_cast<size_t>(y) * columns,
                        from.Row(y0 + y) + r.left(), rowBytes);
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, static_cast<uint16_t>(columns),
                      static_cast<uint16_t>(rows), static_cast<int16_t>(offset.x() + r.left()),
                      static_cast<int16_t>(offset.y() + y0), 0, depth_,
                      static_cast<uint32_t>(rowBytes * rows),
                      reinterpret_cast<const uint8_t*>(buffer_.data()));
    }
}

void X11Picture::SetClip(uint32_t gc, const QRegion& region, QPoint offset) {
    rects_.clear();
    for (const QRect& r : region) {
        const QRect t = r.translated(offset);
        rects_.push_back(static_cast<uint16_t>(t.x()) | uint32_t{static_cast<uint16_t>(t.y())}
                                                            << 16);
        rects_.push_back(static_cast<uint16_t>(t.width()) |
                         uint32_t{static_cast<uint16_t>(t.height())} << 16);
    }
    xcb_set_clip_rectangles(static_cast<xcb_connection_t*>(connection_), XCB_CLIP_ORDERING_UNSORTED,
                            gc, 0, 0, static_cast<uint32_t>(rects_.size() / 2),
                            reinterpret_cast<const xcb_rectangle_t*>(rects_.data()));
}

void X11Picture::Show(const BitmapView& now, int32_t k, const QRegion& clip) {
    gUnflushed = static_cast<xcb_connection_t*>(connection_);
    const QPoint at = view_->mapTo(view_->window(), QPoint(0, 0));
    // A view whose uncovered part changed shows pixels the last picture did
    // not (a child just hidden is still on the window until Qt repaints);
    // one that moved, what Qt's backing store held.
    if (clip != lastClip_ || at != lastAt_) {
        windowIntact_ = false;
        lastClip_ = clip;
        lastAt_ = at;
    }
    const bool move = k > 0 && k < width_;
    if (move && windowIntact_ && unobscured_) {
        MoveOnWindow(now, k, clip, at);
        pixmapValid_ = segmentShown_ = false;
        ++windowMoves_;
    } else if (pixmap_ != 0 && ((move && pixmapValid_) || !unobscured_)) {
        ShowThroughPixmap(now, move ? k : 0, clip, at);
        windowIntact_ = unobscured_;
        segmentShown_ = false;
        ++pixmapMoves_;
    } else {
        const Part part = windowIntact_ && segmentShown_ ? Part::ChangedRows : Part::Whole;
        bool own = false;
        for (const QRect& r : clip) {
            Send(window_, plainGc_, now, r, at, part);
            own |= ownPut_;
        }
        windowIntact_ = unobscured_;
        // A picture put from its own pixels left the segment as it was.
        segmentShown_ = shared_ != nullptr && !own;
        pixmapValid_ = false;
    }
}

// What stays is moved k columns left on the window, where its source shows
// the picture too; the rest (the new columns, and those whose source lies
// under a child) is sent.
void X11Picture::MoveOnWindow(const BitmapView& now, int32_t k, const QRegion& clip, QPoint at) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    const QRegion stay = clip & clip.translated(-k, 0) & QRect(0, 0, width_ - k, height_);
    if (!stay.isEmpty()) {
        SetClip(clipGc_, stay, at);
        xcb_copy_area(c, window_, window_, clipGc_, static_cast<int16_t>(at.x() + k),
                      static_cast<int16_t>(at.y()), static_cast<int16_t>(at.x()),
                      static_cast<int16_t>(at.y()), static_cast<uint16_t>(width_ - k),
                      static_cast<uint16_t>(height_));
    }
    for (const QRect& r : clip - stay) Send(window_, plainGc_, now, r, at, Part::Columns);
}

// k > 0 with the pixmap holding the last picture: only the new columns go to
// the pixmap; otherwise all of now does. Then one copy onto the window.
void X11Picture::ShowThroughPixmap(const BitmapView& now, int32_t k, const QRegion& clip,
                                   QPoint at) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    if (!pixmapValid_ || k <= 0) {
        Send(pixmap_, plainGc_, now, QRect(0, 0, width_, height_), QPoint(0, 0), Part::Whole);
        start_ = 0;
        pixmapValid_ = true;
    } else if (start_ + width_ + k > 2 * width_) {
        // At the pixmap's end: the columns that stay go to its start.
        xcb_copy_area(c, pixmap_, pixmap_, plainGc_, static_cast<int16_t>(start_ + k), 0, 0, 0,
                      static_cast<uint16_t>(width_ - k), static_cast<uint16_t>(height_));
        Send(pixmap_, plainGc_, now, QRect(width_ - k, 0, k, height_), QPoint(0, 0), Part::Columns);
        start_ = 0;
    } else {
        Send(pixmap_, plainGc_, now, QRect(width_ - k, 0, k, height_), QPoint(start_ + k, 0),
             Part::Columns);
        start_ += k;
    }
    if (clip.isEmpty()) return;
    SetClip(clipGc_, clip, at);
    xcb_copy_area(c, pixmap_, window_, clipGc_, static_cast<int16_t>(start_), 0,
                  static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()),
                  static_cast<uint16_t>(width_), static_cast<uint16_t>(height_));
}

X11PictureSink::X11PictureSink(QWidget& view, std::unique_ptr<X11Picture> picture)
    : view_(view), picture_(std::move(picture)) {}

std::unique_ptr<X11PictureSink> X11PictureSink::Create(QWidget& view, bool scrolls) {
    QWindow* handle = view.window()->windowHandle();
    if (handle == nullptr) return nullptr;
    std::unique_ptr<X11Picture> picture = X11Picture::Create(&view, scrolls);
    if (!picture) return nullptr;
    std::unique_ptr<X11PictureSink> sink(new X11PictureSink(view, std::move(picture)));
    handle->installEventFilter(sink.get());
    return sink;
}

// What this view's children cover is left out: their pixels are not the
// picture's.
bool X11PictureSink::Show(const BitmapView& now, int32_t k) {
    QWindow* handle = view_.window()->windowHandle();
    if (handle == nullptr || now.width != view_.width() || now.height != view_.height())
        return false;
    if (!handle->isExposed()) {
        picture_->Forget();
        return false;
    }
    picture_->Show(now, k, OwnRegion(view_).intersected(view_.visibleRegion()));
    return true;
}

SinkCounts X11PictureSink::Counts() const {
    return {picture_->WindowMoves(), picture_->PixmapMoves(), picture_->RowsSent(),
            picture_->OwnRowsSent()};
}

// The window's pixels were lost (uncovered, mapped again): Qt shows them from
// its backing store, which does not hold what the sink put on the server, so
// the view repaints through Qt.
bool X11PictureSink::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Expose && watched == view_.window()->windowHandle()) view_.update();
    return QObject::eventFilter(watched, e);
}

std::unique_ptr<X11Visibility> X11Visibility::Watch(QWidget* window,
                                                    std::function<void(WindowCover)> changed) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    xcb_connection_t* c = XConnection();
    QWindow* handle = window->windowHandle();
    if (c == nullptr || handle == nullptr) return nullptr;
    const auto id = static_cast<xcb_window_t>(handle->winId());
    // Our visibility notices on top of the events Qt selected.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    if (attributes == nullptr) return nullptr;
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
    const WindowCover cover = v->state == XCB_VISIBILITY_UNOBSCURED           ? WindowCover::None
                              : v->state == XCB_VISIBILITY_PARTIALLY_OBSCURED ? WindowCover::Partly
                                                                              : WindowCover::Full;
    if (cover != cover_) {
        cover_ = cover;
        if (changed_) changed_(cover);
    }
    return false;  // Qt may look at it too
}

}  // namespace echolad
