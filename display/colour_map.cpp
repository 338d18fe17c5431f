// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/colour_map.h"

#include <cmath>

namespace echolad {
namespace {

uint8_t ToByte(float fraction) {
    // fraction * 255 is exact in double; rint rounds to nearest, ties to even.
    const double scaled = std::rint(static_cast<double>(fraction) * 255.0);
    return static_cast<uint8_t>(scaled <= 0.0 ? 0.0 : (scaled >= 255.0 ? 255.0 : scaled));
}

float Frac(long double numerator, long double denominator) {
    return static_cast<float>(numerator / denominator);
}

}  // namespace

void ValueToRGB(uint8_t& red, uint8_t& green, uint8_t& blue, float value) {
    float x = value;
    if (x > kColourMapTop) x = kColourMapTop;
    float r = 0.0f, g = 0.0f, b = 0.0f;
    // NaN and everything at or below -1 truncate below 0: black. (Converting such values
    // to an integer directly would be undefined.)
    if (!(x > -1.0f)) {
        red = green = blue = 0;
        return;
    }
    const auto c = static_cast<int32_t>(x);
    const long double lx = x;
    if (c < 13000) {
        b = Frac(lx, 13000.0L);
    } else if (c < 60000) {
        g = Frac(lx - 13000.0L, 47000.0L);
        b = 1.0f;
    } else if (c < 80000) {
        g = 1.0f;
        b = Frac(80000.0L - lx, 20000.0L);
    } else if (c < 100000) {
        r = Frac(lx - 80000.0L, 20000.0L);
        g = 1.0f;
    } else if (c < 500000) {
        r = 1.0f;
        g = Frac(500000.0L - lx, 400000.0L);
    } else if (c < 4000000) {
        r = 1.0f;
        b = Frac(lx - 500000.0L, 3500000.0L);
    } else {
        r = 1.0f;
        g = Frac(lx - 4000000.0L, 4380143.0L);
        b = 1.0f;
    }
    red = ToByte(r);
    green = ToByte(g);
    blue = ToByte(b);
}

}  // namespace echolad
