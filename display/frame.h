// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis frame and the sizes the views share.
//
// A frame is 1024 samples of every channel, assembled from two blocks of 512
// (see block_analysis.h); bins 0 .. 511 of its transform are shown. The
// spectrogram and the scope are both shown in ImageSpectrum and have its size.
#pragma once

#include <cstdint>

#include "capture/store.h"

namespace echolad {

inline constexpr int32_t kFrameSize = 1024;
inline constexpr int32_t kBlockSamples = 512;  // samples taken from every block
inline constexpr int32_t kShownBins = 512;
// A stored sample (near -1.0 .. 1.0) times this is in the 16-bit units the
// analysis and every view work in.
inline constexpr float kSampleUnits = 32767.0f;
// The accumulator elements of every channel cleared before the first frame:
// a whole frame and the element after it.
inline constexpr int32_t kClearedAccumulators = kFrameSize + 1;

// ImageSpectrum: the spectrogram (SpectrumBitmap) or the scope (ScopeBitmap).
inline constexpr int32_t kSpectrumWidth = 1024, kSpectrumHeight = 512;

}  // namespace echolad
