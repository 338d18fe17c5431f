// SPDX-License-Identifier: GPL-3.0-or-later
// The display's side of the pictures: which sink a view gets (picture_sink.h)
// and which cover watch its window, and the flush of a present. The X
// server's own puts and notices (x11_picture.h) where the build has them
// (ECHOLAD_X11) and the platform is xcb, Qt's painting (qt_picture_sink.h)
// everywhere else. ECHOLAD_PRESENT=qt in the environment keeps to Qt's
// painting under X11 too (no server puts, no visibility notices), as a build
// without X11 does.
//
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/shell/picture_sink.h"

class QWidget;

namespace echolad {

// The sink for view (whose window exists): the display server's puts where
// available, else Qt's painting. scrolls: the view's pictures may be shown
// as scrolls.
std::unique_ptr<PictureSink> MakePictureSink(QWidget& view, bool scrolls);

// Sends what the sinks' Show calls asked for to the display server: once per
// present, after every view's Show.
void FlushPictures();
// Returns once the display server has read every picture a sink put from the
// picture's own pixels (Bitmap::ShareWithDisplay): before those pixels are
// drawn again.
void AwaitPicturesRead();

// For window, whose native window exists and is best not mapped yet (so that
// the first notice comes); nullptr where the display system does not tell.
// changed(cover) is called whenever the cover changes.
std::unique_ptr<CoverWatch> WatchWindowCover(QWidget& window,
                                             std::function<void(WindowCover)> changed);

}  // namespace echolad
