// SPDX-License-Identifier: GPL-3.0-or-later
// The amplitude graph: AmplitudeBitmap, 512 x 142, the current frame's 512
// bins as a line on a logarithmic scale (28 pixels per decade of magnitude)
// over a frequency grid that depends on the sample rate, and the picture of
// it that ImageSpAmp shows.
//
// AmplitudeBitmap is one of a pair: the back one is drawn, the front one is
// what ImageSpAmp shows; Present() swaps them, so nothing is copied. The grid
// is restored from a template of the current rate, and only under the last
// line where the new one does not cover it (see grid_trace.h); the result is
// pixel for pixel a fresh black bitmap with the grid and the line drawn.
//
// GUI thread; allocates only in the constructor.
#pragma once

#include <array>
#include <cstdint>

#include "display/frame.h"
#include "display/grid_trace.h"
#include "platform/bitmap.h"

namespace echolad {

inline constexpr int32_t kAmplitudeWidth = 512, kAmplitudeHeight = 142;
inline constexpr Colour32 kAmplitudeGridColour = Rgb(4, 40, 60);
inline constexpr Colour32 kAmplitudeLineColour = Rgb(0, 200, 160);

class AmplitudeGraph {
  public:
    AmplitudeGraph();  // both bitmaps black

    // Clears AmplitudeBitmap and draws the frequency grid of sampleRate and
    // the level grid; the pen takes the line colour. Carried out lazily, by
    // the next DrawLine or Present.
    void DrawGrid(int32_t sampleRate) noexcept;
    // The line through one point per bin, from (-1, 142 - G(0)) to
    // (k, 142 - G(k)), G(k) = 28 x log10(M(k)) - 55 rounded to nearest (ties
    // to even), 0 for M(k) <= 0; points outside the bitmap are clipped. Drawn
    // in the bitmap's pen colour.
    void DrawLine(const double* magnitudes) noexcept;
    // ImageSpAmp is to show AmplitudeBitmap as it is now (a pending grid is
    // drawn first); the other bitmap of the pair becomes AmplitudeBitmap.
    void Present() noexcept;

    // ImageSpAmp's picture, unchanged until the next Present; its revision is
    // the number of presentations plus one.
    BitmapView Presented() const noexcept;

    // G(k) of one magnitude, as DrawLine takes it: 28 x log10(m) - 55 rounded
    // to nearest, ties to even, 0 for m <= 0 (and a NaN), held to +-1e6.
    static int32_t Height(double m) noexcept;

    // The positions of the vertical grid lines for a sample rate, written into
    // xs (room for 32); returns how many. None for a rate without a scale.
    static int32_t FrequencyGridColumns(int32_t sampleRate, int32_t* xs) noexcept;

  private:
    void BuildTemplate(int32_t sampleRate) noexcept;

    Bitmap bitmaps_[2];
    GridTrace traces_[2];
    int32_t bufferRate_[2] = {-1, -1};  // the template each bitmap was restored to
    int32_t back_ = 0;
    Bitmap template_;
    GridPattern pattern_;
    int32_t templateRate_ = -1;
    uint64_t revision_ = 1;
    std::array<int32_t, kShownBins> rows_{};  // rows of the line being drawn
};

}  // namespace echolad
