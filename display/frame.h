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
// The channels transformed for the phase views and shown by them; never changed.
inline constexpr int32_t ChannelCount = kChannelCount;

// ImageSpectrum: the spectrogram (SpectrumBitmap) or the scope (ScopeBitmap).
inline constexpr int32_t kSpectrumWidth = 1024, kSpectrumHeight = 512;

}  // namespace echolad
