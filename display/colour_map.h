// SPDX-License-Identifier: GPL-3.0-or-later
// Colour map of the spectrogram: a piecewise-linear ramp through black, blue, cyan,
// green, yellow, red, magenta and white. Anchors: 0, 13000, 60000, 80000, 100000, 500000,
// 4000000 and 8380143 (white; larger values are clamped there, negative ones are black).
// Each byte is its fraction times 255 rounded to nearest, ties to even.
//
// Threading: pure function, no state; any thread; allocates nothing.
#pragma once

#include <cstdint>

namespace echolad {

inline constexpr float kColourMapTop = 8380143.0f;

void ValueToRGB(uint8_t& red, uint8_t& green, uint8_t& blue, float value);

}  // namespace echolad
