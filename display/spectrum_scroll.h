// How far the spectrogram that ImageSpectrum shows moved between two of its
// pictures, so that a display can move the pixels it already shows instead
// of copying the whole picture again.
//
// ImageSpectrum() of a BlockAnalysis is, while the spectrogram is shown, a
// 1024-column window on a store twice as wide (see block_analysis.h): each
// frame's one-pixel scroll moves the window one column right along the store,
// and every column but the newest keeps its pixels. Two such windows a whole
// number k of columns apart on the same store, whose revisions are k apart
// (one presentation per frame, one scroll per frame), are the same picture
// moved k columns to the left with only the k rightmost columns new.
//
// Threads: any; the function reads only the two views it is given.
#pragma once

#include <cstdint>

#include "platform/bitmap.h"

namespace echolad {

// k (1 .. width - 1) when now is before moved k columns to the left with only
// its k rightmost columns new; -1 when that is not known: either view is not a
// window on the spectrogram's store (the scope, no picture), the two differ in
// size or row stride, the window went back to the store's start in between
// (once every 1033 frames), or the revisions do not match the move.
int32_t ImageSpectrumScroll(const BitmapView& before, const BitmapView& now) noexcept;

}  // namespace echolad
