// SPDX-License-Identifier: GPL-3.0-or-later
// The seven sample rates that have scale pictures, in layout order (the order
// of FormModel::ImageFrq and FormModel::ImageK). A header of its own, without
// Qt: the window's logic picks the scale by rate, the artwork draws one per
// rate.
#pragma once

#include <array>

namespace echolad {

inline constexpr int kScaleRateCount = 7;
inline constexpr std::array<int, kScaleRateCount> kScaleRates = {8000,  16000, 22050, 32000,
                                                                 44100, 48000, 96000};

}  // namespace echolad
