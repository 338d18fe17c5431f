// SPDX-License-Identifier: GPL-3.0-or-later
// TG32_ProgressBar (G32_ProgressBar): a horizontal LED level bar. The filled
// part grows from the left edge in proportion to Position between Min and Max,
// is shaded by a vertical brightness gradient and carries a raised bevel, on a
// background whose edges look sunken; an optional one-pixel frame surrounds it.
//
// The control paints everything itself into its own off-screen 32-bit buffer
// (Buffer()); the shell shows that buffer and repaints the widget when the
// buffer's revision changes.
//
// Toolkit colours are 0x00BBGGRR values; a value with the top byte 0xFF is a
// system colour whose low byte is the system colour index (kClBtnShadow, ...).
//
// Threads: GUI thread only. Painting allocates nothing; the constructor and
// SetBounds allocate the buffer.
#pragma once

#include <cstdint>

#include "platform/bitmap.h"

namespace echolad {

inline constexpr uint32_t kClSystemColor = 0xFF000000u;
inline constexpr uint32_t kClWindow = kClSystemColor | 5;       // white
inline constexpr uint32_t kClWindowFrame = kClSystemColor | 6;  // black
inline constexpr uint32_t kClBtnShadow = kClSystemColor | 16;   // grey 128
inline constexpr uint32_t kClBlack = 0x000000;

// A toolkit colour as an opaque ARGB colour (system colours replaced by their
// fixed values here).
Colour32 ConvertToolkitColour(uint32_t colour) noexcept;

enum class BarBorderStyle : uint8_t { None, Single };

class TG32_ProgressBar {
  public:
    // Create: Width 150, Height 16, BackColor button shadow, Contrast 64,
    // Max 100, Framed true, Min 0, Position 0, BorderStyle none, Color the
    // system window colour. Allocates the buffer.
    TG32_ProgressBar();

    // Setters store the value and ask for a repaint at the next paint cycle
    // (the next Buffer() call); SetPosition repaints at once when the value
    // differs and does nothing otherwise. No setter checks its value.
    void SetBackColor(uint32_t c) noexcept {
        backColor_ = c;
        invalid_ = true;
    }
    void SetBorderStyle(BarBorderStyle s) noexcept {
        borderStyle_ = s;
        invalid_ = true;
    }
    void SetContrast(int32_t c) noexcept {
        contrast_ = c;
        invalid_ = true;
    }
    void SetFramed(bool f) noexcept {
        framed_ = f;
        invalid_ = true;
    }
    void SetMax(int32_t m) noexcept {
        max_ = m;
        invalid_ = true;
    }
    void SetMin(int32_t m) noexcept {
        min_ = m;
        invalid_ = true;
    }
    void SetColor(uint32_t c) noexcept {
        color_ = c;
        invalid_ = true;
    }
    void SetPosition(int32_t p) noexcept;
    // Client size; reallocates the buffer (allocates).
    void SetBounds(int32_t width, int32_t height);

    uint32_t BackColor() const noexcept { return backColor_; }
    BarBorderStyle BorderStyle() const noexcept { return borderStyle_; }
    int32_t Contrast() const noexcept { return contrast_; }
    bool Framed() const noexcept { return framed_; }
    int32_t Max() const noexcept { return max_; }
    int32_t Min() const noexcept { return min_; }
    int32_t Position() const noexcept { return position_; }
    uint32_t Color() const noexcept { return color_; }
    int32_t Width() const noexcept { return buffer_.Width(); }
    int32_t Height() const noexcept { return buffer_.Height(); }

    // The painted buffer; repaints first when a repaint was asked for.
    const Bitmap& Buffer() noexcept;

    // Repaints the whole buffer: PaintFrame on the client rectangle, then
    // PaintBar on GetBarRect.
    void PaintBuffer() noexcept;
    Rect GetBarRect() const noexcept;
    void PaintFrame(Bitmap& buffer, Rect r) const noexcept;
    void PaintBar(Bitmap& buffer, Rect r) const noexcept;

    // Configured like the main window's level meters: 271 x 4, not framed,
    // black background, bar colour 0x00A0C800, Contrast 64, Min 0, Max 90.
    void ConfigureAsLevelMeter();

  private:
    void PaintFrameRightOf(int32_t x0) noexcept;

    Bitmap buffer_;
    uint32_t backColor_ = kClBtnShadow;
    BarBorderStyle borderStyle_ = BarBorderStyle::None;
    int32_t contrast_ = 64;
    bool framed_ = true;
    int32_t max_ = 100;
    int32_t min_ = 0;
    int32_t position_ = 0;
    uint32_t color_ = kClWindow;
    bool invalid_ = true;
};

}  // namespace echolad
