// SPDX-License-Identifier: GPL-3.0-or-later
// The scope: the waveform of the current frame in ScopeBitmap, 1024 x 512,
// one sample per pixel or magnified around the frame's middle with the
// windowed-sinc resampler, and the picture of it that ImageSpectrum shows in
// place of the spectrogram.
//
// Row 255 is the zero line; one grid division is 32 rows, 4096 / Gain units.
// Positive samples are drawn above the zero line, as the level captions read.
// ScopeBitmap is one of a pair (the back one drawn, the front one shown;
// Present() swaps them) and its grid is restored only under the last trace
// where the new one does not cover it (see grid_trace.h).
//
// GUI thread; allocates only in the constructor.
#pragma once

#include <array>
#include <cstdint>

#include "display/frame.h"
#include "display/grid_trace.h"
#include "dsp/interpolator.h"
#include "platform/bitmap.h"

namespace echolad {

inline constexpr int32_t kScopeSampleCount = 2561;
inline constexpr int32_t kScopeResampledCount = 2049;
inline constexpr Colour32 kScopeGridColour = Rgb(4, 44, 80);
inline constexpr Colour32 kScopeZeroColour = Rgb(164, 38, 38);
inline constexpr Colour32 kScopeTraceColour = Rgb(0, 200, 160);

class ScopeView {
  public:
    ScopeView();  // both bitmaps black, LastScopeRow 256

    // The frame's 1024 scope samples, elements 512 .. 1535 of ScopeSamples,
    // in 16-bit units and unwindowed: what the analysis writes each block.
    float* FrameSamples() noexcept { return samples_.data() + 512; }

    // Clears ScopeBitmap to its grid and zero line (lazily, by the next trace
    // or Present) and puts the pen at (0, LastScopeRow).
    void DrawScopeGrid() noexcept;
    // The trace of ScopeSamples from the pen position through (x, row) for
    // x = 0 .. 1023, row = 255 - trunc(s / 128 x Gain) held to -1 .. 513,
    // with s the frame sample x at ScopeMas 4, else output 256 + x of the
    // resampling of the span ScopeMas and ScopeShift choose (stopping early
    // when ClosingFlag is raised). Reads ScopeMas, ScopeShift and Gain.
    void DrawScopeTrace() noexcept;
    // ImageSpectrum is to show ScopeBitmap as it is now (a pending grid is
    // drawn first); the other bitmap of the pair becomes ScopeBitmap.
    void Present() noexcept;

    // What Present() took, unchanged until the next Present.
    BitmapView Presented() const noexcept { return bitmaps_[1 - back_].View(); }
    // The source of the trace: 2561 values, all but 512 .. 1535 always 0.0
    // (silent margins for a shifted span).
    const std::array<float, kScopeSampleCount>& ScopeSamples() const noexcept { return samples_; }
    // The row of the last point of the last trace.
    int32_t LastScopeRow() const noexcept { return lastScopeRow_; }

  private:
    Bitmap bitmaps_[2];
    GridTrace traces_[2];
    int32_t back_ = 0;
    Bitmap template_;
    GridPattern pattern_;
    std::array<float, kScopeSampleCount> samples_{};
    std::array<float, kScopeResampledCount> resampled_{};
    // The magnified scope's tap weights for the outputs the trace shows (256 .. 1279 of
    // 1536), made again only when the magnification changes; storage for the longest
    // input (1024 / (5 / 4) = 819 samples), allocated with the view.
    SincPlan plan_{1024, kSpectrumWidth, 16};
    std::array<int32_t, kSpectrumWidth> rows_{};  // rows of the trace being drawn
    int32_t lastScopeRow_ = 256;
};

}  // namespace echolad
