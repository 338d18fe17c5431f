// SPDX-License-Identifier: GPL-3.0-or-later
// The bitmap layer's pixel rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "platform/bitmap.h"

namespace echolad {
namespace {

constexpr Colour32 kRed = 0xFFFF0000u;

TEST(Bitmap, LinesCoverBothEndsInEitherDirection) {
    struct Case {
        int32_t x0, y0, x1, y1;
    } cases[] = {{1, 1, 8, 3}, {8, 3, 1, 1}, {5, 0, 5, 9},
                 {0, 9, 9, 0}, {3, 3, 3, 3}, {9, 2, 0, 7}};
    for (const auto& c : cases) {
        Bitmap b(10, 10);
        b.Line(c.x0, c.y0, c.x1, c.y1, kRed);
        EXPECT_EQ(b.Pixel(c.x0, c.y0), kRed);
        EXPECT_EQ(b.Pixel(c.x1, c.y1), kRed);
        // one pixel per step along the longer axis
        int32_t count = 0;
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x) count += b.Pixel(x, y) == kRed;
        EXPECT_EQ(count, std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0)) + 1);
    }
}

TEST(Bitmap, ClippedLinesDrawExactlyTheVisiblePixelsOfTheWholeLine) {
    // The same lines on a large canvas and on a small window inside it: the
    // window must hold exactly the large canvas's pixels.
    const int32_t off = 1000;
    uint32_t seed = 7;
    auto rnd = [&](int32_t span) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(span)) - span / 2;
    };
    Bitmap big(2000, 2000);
    for (int32_t n = 0; n < 300; ++n) {
        const int32_t x0 = rnd(1800), y0 = rnd(1800), x1 = rnd(1800), y1 = rnd(1800);
        Bitmap small(40, 30);
        big.Line(x0 + off, y0 + off, x1 + off, y1 + off, kRed);
        small.Line(x0, y0, x1, y1, kRed);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x)
                ASSERT_EQ(small.Pixel(x, y), big.Pixel(x + off, y + off))
                    << x0 << "," << y0 << " " << x1 << "," << y1 << " at " << x << "," << y;
        big.Line(x0 + off, y0 + off, x1 + off, y1 + off, kBlack);  // the same pixels back
    }
    // far outside on every side: nothing drawn, no fault
    Bitmap b(10, 10);
    b.Line(-5000000, 3, 5000000, 4, kRed);  // the midpoint x = 0 already rounds to row 4
    EXPECT_EQ(b.Pixel(0, 4), kRed);
    EXPECT_EQ(b.Pixel(9, 4), kRed);
    EXPECT_EQ(b.Pixel(0, 3), kBlack);
    b.Line(-100, -100, -1, 200, kRed);
    EXPECT_EQ(b.Pixel(0, 0), kBlack);
}

TEST(Bitmap, DrawOntoItselfScrollsLeftAndKeepsTheLastColumn) {
    Bitmap b(5, 2);
    for (int32_t x = 0; x < 5; ++x) b.SetPixel(x, 1, Rgb(0, 0, static_cast<uint8_t>(x)));
    b.Draw(-1, 0, b);
    for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(b.Pixel(x, 1), Rgb(0, 0, static_cast<uint8_t>(x + 1)));
    EXPECT_EQ(b.Pixel(4, 1), Rgb(0, 0, 4));
    b.Draw(0, 1, b);  // downwards: rows copied bottom-up
    EXPECT_EQ(b.Pixel(2, 1), kBlack);
}

TEST(Bitmap, BlendRoundsEveryChannelToNearest) {
    // Every alpha over a spread of channel values, against the plain formula.
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t sv = 0; sv < 256; sv += 5)
            for (uint32_t dv = 0; dv < 256; dv += 7) {
                const Colour32 out =
                    BlendColour(Rgb(uint8_t(sv), uint8_t(255 - sv), uint8_t(sv)),
                                Rgb(uint8_t(dv), uint8_t(dv), uint8_t(255 - dv)), uint8_t(a));
                auto mix = [&](uint32_t x, uint32_t y) {
                    return (x * a + y * (255 - a) + 127) / 255;
                };
                ASSERT_EQ(RedOf(out), mix(sv, dv));
                ASSERT_EQ(GreenOf(out), mix(255 - sv, dv));
                ASSERT_EQ(BlueOf(out), mix(sv, 255 - dv));
                ASSERT_EQ(AlphaOf(out), 255);
            }
}

TEST(Bitmap, BlendAndLighten) {
    EXPECT_EQ(BlendColour(kWhite, kBlack, 163), Rgb(163, 163, 163));
    EXPECT_EQ(BlendColour(kBlack, Rgb(200, 100, 0), 81), Rgb(136, 68, 0));
    EXPECT_EQ(BlendColour(kRed, Rgb(0, 0, 255), 255), kRed);
    EXPECT_EQ(Lighten(Rgb(250, 10, 100), 32), Rgb(255, 42, 132));
    EXPECT_EQ(Lighten(Rgb(250, 10, 100), -32), Rgb(218, 0, 68));
    EXPECT_EQ(FromColorRef(0x00A0C800), Rgb(0, 200, 160));
}

TEST(Bitmap, OpaqueTextFillsItsCellAndClearTextKeepsTheBackground) {
    const Font& f = Font::Get(FontFace::SmallFonts7);
    ASSERT_GT(f.LineHeight(), 6);
    const int32_t w = f.TextWidth("-90.3");
    ASSERT_GT(w, 10);
    EXPECT_GT(f.TextWidth("синхр."), f.TextWidth("си"));
    Bitmap b(60, 20, Rgb(0, 0, 80));
    b.SetFont(&f);
    b.SetFontColour(kWhite);
    b.SetBrushColour(kBlack);
    b.SetBrushStyle(BrushStyle::Solid);
    b.TextOut(2, 1, "-90.3");
    EXPECT_EQ(b.Pixel(2, 1), kBlack);  // the cell's corner
    EXPECT_EQ(b.Pixel(2 + w - 1, f.LineHeight()), kBlack);
    EXPECT_EQ(b.Pixel(2 + w, 1), Rgb(0, 0, 80));
    int32_t lit = 0;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 60; ++x) lit += RedOf(b.Pixel(x, y)) > 128;
    EXPECT_GT(lit, 10);
    Bitmap c(60, 20, Rgb(0, 0, 80));
    c.SetFont(&f);
    c.SetBrushStyle(BrushStyle::Clear);
    c.TextOut(2, 1, "-90.3");
    EXPECT_EQ(c.Pixel(2, 1), Rgb(0, 0, 80));
}

TEST(Bitmap, TextBoundsIsTheRectangleTextOutChanges) {
    // Every pixel TextOut changes lies in TextBounds, which is what TextOut
    // returns: near the edges (clipped), with overhanging glyphs, unknown
    // characters and both brushes.
    const Font& f = Font::Get(FontFace::SmallFonts7);
    const char* texts[] = {"-90.3",
                           "синхр.",
                           "jy/",
                           "48000",
                           "0",
                           "",
                           "\xff\x80"
                           "A",
                           "180"};
    const Point at[] = {{2, 1}, {-3, -2}, {25, 12}, {-40, 5}, {29, 0}};
    for (const BrushStyle brush : {BrushStyle::Solid, BrushStyle::Clear}) {
        for (const char* t : texts) {
            for (const Point p : at) {
                Bitmap b(30, 16, Rgb(0, 0, 80));
                b.SetFont(&f);
                b.SetFontColour(kWhite);
                b.SetBrushColour(Rgb(1, 1, 1));
                b.SetBrushStyle(brush);
                const Rect bounds = b.TextBounds(p.x, p.y, t);
                EXPECT_EQ(b.TextOut(p.x, p.y, t), bounds) << t << " at " << p.x << "," << p.y;
                for (int32_t y = 0; y < 16; ++y) {
                    for (int32_t x = 0; x < 30; ++x) {
                        const bool inside = x >= bounds.left && x < bounds.right &&
                                            y >= bounds.top && y < bounds.bottom;
                        if (!inside) {
                            ASSERT_EQ(b.Pixel(x, y), Rgb(0, 0, 80)) << t << " " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
    const auto empty = Font::Empty();
    Bitmap b(20, 10);
    b.SetFont(empty.get());
    EXPECT_TRUE(b.TextBounds(1, 1, "-90.3").Empty());
}

TEST(Bitmap, MissingFontFileIsReportedAndAnEmptyFontDrawsNothing) {
    EXPECT_THROW(Font::Load("/nonexistent/font.ttf", 9), std::runtime_error);
    const auto empty = Font::Empty();
    Bitmap b(20, 10, Rgb(1, 2, 3));
    b.SetFont(empty.get());
    b.SetBrushStyle(BrushStyle::Solid);
    const Rect r = b.TextOut(1, 1, "-90.3");
    EXPECT_TRUE(r.Empty());
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(b.Pixel(x, y), Rgb(1, 2, 3));
}

TEST(Bitmap, RevisionChangesWithEveryDrawingCall) {
    Bitmap b(4, 4);
    uint64_t r = b.Revision();
    b.SetPixel(1, 1, kRed);
    EXPECT_NE(b.Revision(), r);
    r = b.Revision();
    b.Line(0, 0, 3, 3, kRed);
    EXPECT_NE(b.Revision(), r);
    const BitmapView v = b.View({1, 1, 3, 3});
    EXPECT_EQ(v.width, 2);
    EXPECT_EQ(v.Pixel(0, 0), kRed);
    EXPECT_EQ(v.strideBytes, 16);
}

TEST(Bitmap, EllipseOutlineIsSymmetricAndClosed) {
    Bitmap b(20, 20);
    b.SetPenColour(kRed);
    b.EllipseOutline({2, 2, 10, 10});
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            EXPECT_EQ(b.Pixel(x, y), b.Pixel(11 - x, y)) << x << "," << y;
            EXPECT_EQ(b.Pixel(x, y), b.Pixel(x, 11 - y));
        }
    EXPECT_EQ(b.Pixel(2, 5), kRed);
    EXPECT_EQ(b.Pixel(5, 2), kRed);
    EXPECT_EQ(b.Pixel(5, 5), kBlack);
    Bitmap e(5, 5);
    e.EllipseOutline({2, 2, 2, 2});  // empty box: nothing
    EXPECT_EQ(e.Pixel(2, 2), kBlack);
}

}  // namespace
}  // namespace echolad
