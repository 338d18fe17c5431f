// SPDX-License-Identifier: GPL-3.0-or-later
// The views drawn over a known eight-channel signal, compared pixel for pixel
// with reference pictures that were inspected by eye. After an intended
// change of a view, regenerate them with display_golden_regen and look at
// them again before committing.
//
// Builds differ in float rounding (sanitizer builds compile the transforms
// differently), which can move a spectrogram colour by a step or, rarely, a
// point of the amplitude line by a row: a channel within 2 of the reference
// counts as equal, and at most 4 pixels per picture may differ more.
#include <gtest/gtest.h>

#include <string>

#include "tests/display/golden_scene.h"
#include "tests/display/png_io.h"

namespace echolad::testing {
namespace {

TEST(DisplayGolden, EveryViewMatchesItsReferencePicture) {
    const auto pictures = RenderGoldenScenes();
    ASSERT_EQ(pictures.size(), 7u);
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        Bitmap reference;
        const std::string path = std::string(ECHOLAD_FIXTURES_DIR) + "/display/" + p.name + ".png";
        ASSERT_TRUE(ReadPng(path, reference)) << path;
        ASSERT_EQ(reference.Width(), p.picture.Width());
        ASSERT_EQ(reference.Height(), p.picture.Height());
        int32_t differing = 0, firstX = -1, firstY = -1;
        for (int32_t y = 0; y < reference.Height(); ++y) {
            for (int32_t x = 0; x < reference.Width(); ++x) {
                const Colour32 r = reference.Pixel(x, y), a = p.picture.Pixel(x, y);
                auto near = [](uint8_t u, uint8_t v) { return (u > v ? u - v : v - u) <= 2; };
                if (!near(RedOf(r), RedOf(a)) || !near(GreenOf(r), GreenOf(a)) ||
                    !near(BlueOf(r), BlueOf(a))) {
                    if (differing++ == 0) {
                        firstX = x;
                        firstY = y;
                    }
                }
            }
        }
        if (differing > 4) {
            const std::string actual =
                std::string(ECHOLAD_BINARY_DIR) + "/" + p.name + ".actual.png";
            WritePng(actual, p.picture.View());
            ADD_FAILURE() << differing << " pixels differ, first at (" << firstX << ", " << firstY
                          << "); this run's picture: " << actual;
        }
    }
}

}  // namespace
}  // namespace echolad::testing
