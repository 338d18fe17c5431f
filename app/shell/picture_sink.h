// SPDX-License-Identifier: GPL-3.0-or-later
// How a view's pictures reach the screen: one picture, or one scroll (the
// picture shown before moved k columns left, with only its k rightmost
// columns new), put on the screen by a sink. Two sinks:
//   - the display server's own puts under X11 (x11_picture.h), past Qt's
//     backing store, when the build has them (ECHOLAD_X11) and the platform
//     is xcb;
//   - Qt's own painting everywhere else (qt_picture_sink.h): a scroll moves
//     the pixels within Qt's backing store, anything else is repainted.
// Which sink a view gets, the flush and the cover watch: display_output.h.
//
// Threads: GUI thread only.
#pragma once

#include <QRegion>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/bitmap.h"

class QWidget;

namespace echolad {

// How much of a window other windows cover, as far as the display system
// tells. Until it tells, a window counts as partly covered.
enum class WindowCover : uint8_t { None, Partly, Full };

// What a sink did, since it was made.
struct SinkCounts {
    uint64_t windowMoves = 0;     // scrolls moved on the window itself
    uint64_t offscreenMoves = 0;  // scrolls moved in an off-screen copy, then shown
    uint64_t sharedRows = 0;      // rows copied into memory shared with the display server, put
    uint64_t ownRows = 0;         // rows put from the picture's own pixels, without a copy
};

class PictureSink {
  public:
    virtual ~PictureSink() = default;

    // Puts now (the view's picture) on the screen; k > 0 when now is the
    // picture last shown moved k columns left with only its k rightmost
    // columns new, else -1. Returns false when the view must be repainted
    // through Qt instead (QWidget::update).
    virtual bool Show(const BitmapView& now, int32_t k) = 0;
    // The screen may no longer hold what the sink showed last (Qt painted
    // the view, or it was hidden): the next Show sends all of the picture.
    virtual void Forget() = 0;
    // Whether the view moved within its window (a scroll area scrolled)
    // since the sink last showed a picture there or was last asked: the
    // window then holds at the view's place what Qt's backing store held, not
    // the picture, and the view repaints through Qt.
    virtual bool Displaced() = 0;
    // How much of the view's window is covered: a covered window's pixels
    // are never a scroll's source.
    virtual void SetWindowCover(WindowCover cover) = 0;
    virtual SinkCounts Counts() const = 0;
};

// Follows how much of a top-level window is covered, where the display
// system tells (X11 visibility notices; Qt itself does not ask for them).
class CoverWatch {
  public:
    virtual ~CoverWatch() = default;
    virtual WindowCover Current() const = 0;
};
// The view less what its visible children cover: their pixels are not the
// picture's.
QRegion OwnRegion(const QWidget& view);

}  // namespace echolad
