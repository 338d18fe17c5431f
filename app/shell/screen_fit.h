// SPDX-License-Identifier: GPL-3.0-or-later
// The window on screens that cannot hold its fixed layout. The layout keeps
// its size and its pixels 1:1; where the placement gives a smaller window,
// the window's children move into a scroll area that fills the client area
// (scroll bars to drag, the wheel over them and over the layout), so every
// control can still be reached with the mouse.
//
// Threads: GUI thread only.
#pragma once

#include <QSize>

#include <functional>
#include <vector>

#include "app/form/spectrum_form.h"

class QWidget;

namespace echolad {

// The screens' available areas (less panels and docks), the primary first.
std::vector<ScreenSize> ScreenAreas();

// The frame's width and height around window's client area, as far as the
// window system has told (none before a window manager framed the window).
QSize FrameSize(const QWidget& window);

// The frame's width and height that the window manager says it will put
// around a new top-level window, asked before the window is mapped (X11's
// _NET_REQUEST_FRAME_EXTENTS, within a fifth of a second); none without a
// window manager that answers, or elsewhere.
QSize ExpectedFrameSize();

// Gives window (a top-level whose children make a layout of `layout` size)
// a fixed client size of `client`. A client area smaller than the layout in
// either direction moves the children, in their stacking order and with
// their shown or hidden state, into a scroll area's content widget of the
// layout's size (the client may then be larger in the other direction, by a
// scroll bar); once moved they stay, and a larger client area later shows
// more of the layout.
void FitClientArea(QWidget& window, QSize layout, QSize client);

// The room a scroll bar of the scroll area takes beside the layout.
int ScrollBarExtent(const QWidget& window);

// The widget that holds the layout: the scroll area's content once the
// layout scrolls, else the window itself.
QWidget& LayoutWidget(QWidget& window);

// Calls changed whenever a screen comes or goes, the primary screen changes
// or a screen's available area changes, for as long as window lives.
void WatchScreens(QWidget& window, std::function<void()> changed);

}  // namespace echolad
