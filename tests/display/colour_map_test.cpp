// SPDX-License-Identifier: GPL-3.0-or-later
// Colour map: the anchors, band edges, clamping and rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "display/colour_map.h"

namespace echolad {
namespace {

TEST(ValueToRGB, TableOfValues) {
    struct Row {
        const char* name;
        float value;
        uint8_t r, g, b;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Row rows[] = {
        {"zero is black", 0.0f, 0, 0, 0},
        {"half of the first band, tie to even", 6500.0f, 0, 0, 128},
        {"blue", 13000.0f, 0, 0, 255},
        {"last of the first band", 12999.9f, 0, 0, 255},
        {"cyan", 60000.0f, 0, 255, 255},
        {"green", 80000.0f, 0, 255, 0},
        {"yellow", 100000.0f, 255, 255, 0},
        {"red", 500000.0f, 255, 0, 0},
        {"magenta", 4000000.0f, 255, 0, 255},
        {"white at the top", 8380143.0f, 255, 255, 255},
        {"above the top is white", 1e9f, 255, 255, 255},
        {"infinity is white", inf, 255, 255, 255},
        {"negative is black", -5.0f, 0, 0, 0},
        {"large negative is black", -1e20f, 0, 0, 0},
        {"minus infinity is black", -inf, 0, 0, 0},
        {"small negative truncates to band 0", -0.5f, 0, 0, 0},
        {"NaN is black", std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
        {"mid blue to cyan", 36500.0f, 0, 128, 255},  // 0.5 * 255 = 127.5 -> 128
        {"mid cyan to green", 70000.0f, 0, 255, 128},
        {"mid green to yellow", 90000.0f, 128, 255, 0},
        {"mid yellow to red", 300000.0f, 255, 128, 0},
        {"mid red to magenta", 2250000.0f, 255, 0, 128},
        {"mid magenta to white", 6190071.5f, 255, 128, 255},
    };
    for (const Row& row : rows) {
        uint8_t r = 1, g = 1, b = 1;
        ValueToRGB(r, g, b, row.value);
        EXPECT_EQ(+r, +row.r) << row.name;
        EXPECT_EQ(+g, +row.g) << row.name;
        EXPECT_EQ(+b, +row.b) << row.name;
    }
}

// Each band ends where the next starts.
TEST(ValueToRGB, ContinuousAtAnchors) {
    for (float anchor : {13000.0f, 60000.0f, 80000.0f, 100000.0f, 500000.0f, 4000000.0f}) {
        uint8_t r0, g0, b0, r1, g1, b1;
        ValueToRGB(r0, g0, b0, std::nextafter(anchor, 0.0f));
        ValueToRGB(r1, g1, b1, anchor);
        EXPECT_LE(std::abs(r0 - r1) + std::abs(g0 - g1) + std::abs(b0 - b1), 1) << anchor;
    }
}

}  // namespace
}  // namespace echolad
