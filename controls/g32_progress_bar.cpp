// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/g32_progress_bar.h"

namespace echolad {

Colour32 ConvertToolkitColour(uint32_t colour) noexcept {
    if ((colour & 0xFF000000u) == kClSystemColor) {
        switch (colour & 0xFF) {
            case 5:  // window
                return kWhite;
            case 6:  // window frame
                return kBlack;
            case 16:  // button shadow
                return Rgb(128, 128, 128);
            default:
                return Rgb(192, 192, 192);
        }
    }
    return FromColorRef(colour & 0x00FFFFFFu);
}

TG32_ProgressBar::TG32_ProgressBar() : buffer_(150, 16) {}

void TG32_ProgressBar::SetBounds(int32_t width, int32_t height) {
    buffer_.SetSize(width, height);
    invalid_ = true;
}

void TG32_ProgressBar::SetPosition(int32_t p) noexcept {
    if (p == position_) return;
    position_ = p;
    PaintBuffer();
}

const Bitmap& TG32_ProgressBar::Buffer() noexcept {
    if (invalid_) PaintBuffer();
    return buffer_;
}

void TG32_ProgressBar::ConfigureAsLevelMeter() {
    SetBounds(271, 4);
    framed_ = false;
    backColor_ = kClBlack;
    color_ = 0x00A0C800;
    contrast_ = 64;
    min_ = 0;
    max_ = 90;
    position_ = 0;
    invalid_ = true;
}

void TG32_ProgressBar::PaintBuffer() noexcept {
    const Rect bar = GetBarRect();
    if (bar.Empty() || framed_) {
        PaintFrame(buffer_, {0, 0, buffer_.Width(), buffer_.Height()});
    } else {
        // The bar paints every pixel of its rectangle (all rows, from the
        // left edge when not framed), so the frame is painted only right of
        // it: the same pixels, with less painted twice.
        PaintFrameRightOf(bar.right);
    }
    PaintBar(buffer_, bar);
    invalid_ = false;
}

void TG32_ProgressBar::PaintFrameRightOf(int32_t x0) noexcept {
    // PaintFrame of the unframed client rectangle, restricted to columns
    // x0 .. Width - 1 (x0 > 0: the left column lies under the bar).
    const int32_t w = buffer_.Width(), h = buffer_.Height();
    const Colour32 back = ConvertToolkitColour(backColor_);
    const Colour32 dark = Lighten(back, -32);
    const Colour32 light = Lighten(dark, 64);
    buffer_.FillRect({x0, 0, w, h}, back);
    buffer_.Line(x0, 0, w - 1, 0, dark);
    buffer_.Line(x0, h - 1, w - 1, h - 1, light);
    buffer_.Line(w - 1, 1, w - 1, h - 1, light);
}

Rect TG32_ProgressBar::GetBarRect() const noexcept {
    Rect r{0, 0, buffer_.Width(), buffer_.Height()};
    if (framed_) r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    if (min_ < position_ && min_ < max_) {
        // 64-bit product: the width times a wide range must not overflow.
        const int64_t x = r.left + int64_t{r.right - r.left} * (int64_t{position_} - min_) /
                                       (int64_t{max_} - min_);
        if (x < r.right) r.right = static_cast<int32_t>(x);
    } else {
        r.right = r.left;
    }
    return r;
}

void TG32_ProgressBar::PaintFrame(Bitmap& buffer, Rect r) const noexcept {
    const Colour32 frame = ConvertToolkitColour(kClWindowFrame);
    if (framed_) {
        buffer.Line(r.left, r.top, r.right - 1, r.top, frame);
        buffer.Line(r.left, r.bottom - 1, r.right - 1, r.bottom - 1, frame);
        buffer.Line(r.left, r.top, r.left, r.bottom - 1, frame);
        buffer.Line(r.right - 1, r.top, r.right - 1, r.bottom - 1, frame);
        r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    const Colour32 back = ConvertToolkitColour(backColor_);
    buffer.FillRect(r, back);
    r.right -= 1;
    r.bottom -= 1;
    const Colour32 dark = Lighten(back, -32);
    buffer.Line(r.left, r.top, r.right, r.top, dark);
    buffer.Line(r.left, r.top + 1, r.left, r.bottom, dark);
    if (!framed_) {
        const Colour32 light = Lighten(dark, 64);  // from the darkened colour, as drawn
        buffer.Line(r.left, r.bottom, r.right, r.bottom, light);
        buffer.Line(r.right, r.top + 1, r.right, r.bottom, light);
    }
}

void TG32_ProgressBar::PaintBar(Bitmap& buffer, Rect r) const noexcept {
    if (r.Empty()) return;
    const Colour32 c = ConvertToolkitColour(color_);
    const int32_t h = r.bottom - r.top;
    const int32_t m = (r.top + r.bottom) / 2;
    // Row y of the bar: Lighten(C, (M - y) x Contrast / H, truncated), or C flat.
    auto rowColour = [&](int32_t y) {
        if (contrast_ == 0) return c;
        return Lighten(c, static_cast<int32_t>(int64_t{m - y} * contrast_ / h));
    };
    // The gradient and the raised bevel of strength 32 in one pass: the bevel
    // blends white at alpha 163 (32 x 512 / 100, truncated) over the top row
    // and the left column (rows top + 1 .. bottom - 2), then black at alpha 81
    // (32 x 255 / 100) over the bottom row and the right column. Each row is
    // one colour before the bevel, so its blended pixels are computed once;
    // the order of the blends is kept where they meet (a one-row or
    // one-column bar).
    constexpr uint8_t kLightAlpha = 32 * 512 / 100;  // 163
    constexpr uint8_t kDarkAlpha = 32 * 255 / 100;   // 81
    const int32_t left = r.left, right = r.right - 1;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const Colour32 base = rowColour(y);
        const bool top = y == r.top, bottom = y == r.bottom - 1;
        if (top || bottom) {
            Colour32 v = base;
            if (top) v = BlendColour(kWhite, v, kLightAlpha);
            if (bottom) v = BlendColour(kBlack, v, kDarkAlpha);
            buffer.Line(left, y, right, y, v);
            continue;
        }
        buffer.Line(left, y, right, y, base);
        const Colour32 lit = BlendColour(kWhite, base, kLightAlpha);
        buffer.SetPixel(left, y, lit);
        buffer.SetPixel(right, y, BlendColour(kBlack, left == right ? lit : base, kDarkAlpha));
    }
    if (framed_) {
        buffer.Line(r.right, r.top, r.right, r.bottom, ConvertToolkitColour(kClWindowFrame));
    }
}

}  // namespace echolad
