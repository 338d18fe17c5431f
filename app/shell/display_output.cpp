// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/display_output.h"

#include <QWidget>

#include <cstdlib>
#include <cstring>

#include "app/shell/qt_picture_sink.h"
#if ECHOLAD_X11
#include "app/shell/x11_picture.h"
#endif

namespace echolad {
namespace {

#if ECHOLAD_X11
// Whether the display server's own puts and notices may be used: not with
// ECHOLAD_PRESENT=qt. Read once; the environment does not change under us.
bool ServerPresentation() {
    static const bool allowed = [] {
        const char* choice = std::getenv("ECHOLAD_PRESENT");
        return choice == nullptr || std::strcmp(choice, "qt") != 0;
    }();
    return allowed;
}
#endif

}  // namespace

std::unique_ptr<PictureSink> MakePictureSink(QWidget& view, bool scrolls) {
#if ECHOLAD_X11
    if (ServerPresentation()) {
        if (std::unique_ptr<PictureSink> sink = X11PictureSink::Create(view, scrolls)) return sink;
    }
#else
    (void)scrolls;
#endif
    return std::make_unique<QtPictureSink>(view);
}

void FlushPictures() {
#if ECHOLAD_X11
    X11Picture::Flush();
#endif
}

void AwaitPicturesRead() {
#if ECHOLAD_X11
    X11Picture::AwaitRead();
#endif
}

std::unique_ptr<CoverWatch> WatchWindowCover(QWidget& window,
                                             std::function<void(WindowCover)> changed) {
#if ECHOLAD_X11
    if (ServerPresentation()) return X11Visibility::Watch(&window, std::move(changed));
#else
    (void)window;
    (void)changed;
#endif
    return nullptr;
}

}  // namespace echolad
