// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrogram: SpectrumBitmap, 1024 x 512, one column per frame (column
// 1023 the newest, each older frame one column further left; row 511 - k
// holds bin k), and the picture of it that ImageSpectrum shows.
//
// SpectrumBitmap is kept as a window of 1024 columns on a store wider than
// it, so that the one-pixel scroll of every frame moves the window instead of
// the pixels. What the class keeps true:
//   - Picture() is store columns start .. start + 1023, oldest first.
//   - Presented() is store columns presented .. presented + 1023: the picture
//     as Present() last took it.
//   - Scroll() moves the window one column right; at the store's end it first
//     copies the 1023 columns that stay in view back to the store's start
//     (every 1033 frames). DrawColumn() writes only the window's last column.
//   - So with the order of every frame, Present(), Scroll(), DrawColumn(), no
//     write ever lands in the presented columns: the presented picture stays
//     as it was taken until the next Present() (no pixels are copied to
//     present). With fewer presentations it stays valid until the next copy
//     back to the store's start.
//
// GUI thread; allocates only in the constructor.
#pragma once

#include <cstdint>

#include "display/frame.h"
#include "platform/bitmap.h"

namespace echolad {

class SpectrogramView {
  public:
    SpectrogramView();  // black, as the window creates it

    // Scrolls SpectrumBitmap one pixel to the left. Column 1023 keeps stale
    // pixels until DrawColumn writes it.
    void Scroll() noexcept;
    // Column 1023 from the magnitudes M(k) of bins 0 .. 511 (16-bit units):
    // the colour ValueToRGB gives for 1.5 x M(k) x gain as a float, black for
    // M(k) <= 0 (and for a NaN).
    void DrawColumn(const double* magnitudes, double gain) noexcept;
    // Asks the processor for the memory of the column DrawColumn is to write
    // (after this frame's Scroll): 512 rows a whole row of the store apart,
    // which in the live program have mostly left the caches since the last
    // frame. Called well before DrawColumn, the fetches overlap other work.
    void PrefetchColumn() const noexcept;
    // The picture ImageSpectrum is to show becomes SpectrumBitmap as it is now.
    void Present() noexcept;

    BitmapView Picture() const noexcept;    // SpectrumBitmap now
    BitmapView Presented() const noexcept;  // what Present() took

    // How far ImageSpectrum's spectrogram moved between two of its pictures,
    // so that a display can move the pixels it shows instead of copying the
    // whole picture again. Two windows on the same store a whole number k of
    // columns apart whose revisions are k apart (ImageSpectrum's revision
    // grows by one per presentation, and every presentation is followed by
    // one scroll) are the same picture moved k columns to the left with only
    // the k rightmost columns new.
    // Returns that k (1 .. width - 1); -1 when it is not known: either view is
    // not a window on a store (the scope, no picture), the two differ in size
    // or row stride, the window went back to the store's start in between, or
    // the revisions do not match the move. Any thread; reads only its
    // arguments.
    static int32_t ShownScroll(const BitmapView& before, const BitmapView& now) noexcept;

  private:
    // Not a power of two wide: rows that far apart would share cache sets.
    static constexpr int32_t kStoreWidth = 2 * kSpectrumWidth + 8;
    Bitmap store_;
    int32_t start_ = 0;      // store column of SpectrumBitmap's column 0
    int32_t presented_ = 0;  // the same for the presented picture
};

}  // namespace echolad
