// SPDX-License-Identifier: GPL-3.0-or-later
// A 32-bit ARGB bitmap with the small canvas the views draw with: a pen
// (colour and position, MoveTo/LineTo), fills, single pixels, lines blended at
// an alpha, unfilled circles, copies from another bitmap or from itself at an
// offset, and text in a small font.
//
// Pixel memory: uint32_t 0xAARRGGBB, row-major, Stride() pixels per row
// (StrideBytes() bytes, a multiple of 4). The Qt shell can wrap it without a
// conversion:
//     QImage(reinterpret_cast<uchar*>(bm.Bits()), bm.Width(), bm.Height(),
//            bm.StrideBytes(), QImage::Format_ARGB32)
// and may draw artwork into it with a QPainter on that QImage; the memory only
// moves in SetSize.
//
// Pixel rules (ours, relied on by the views and their tests):
//   - a rectangle (left, top, right, bottom) covers columns left..right-1 and
//     rows top..bottom-1;
//   - a line covers every pixel between its two end points, both included,
//     whichever end is given first, and is clipped to the bitmap (lines that
//     lie far outside cost nothing per hidden pixel);
//   - plain lines, pixels and fills replace pixels (alpha included); blended
//     lines mix source over destination at alpha a/255, rounded to nearest;
//   - everything is clipped; nothing outside the bitmap is ever touched.
//
// Change tracking: every drawing call that may change pixels increments
// Revision(). The shell keeps the revision it last showed and repaints a
// widget only when the bitmap's revision differs. Code that writes through
// Bits() directly calls Touch().
//
// Threads: a Bitmap is used by one thread at a time (the GUI thread for every
// bitmap of the window). SetSize and SetFont's first use of a font allocate;
// every other call, text included, allocates nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/pixel_store.h"

namespace echolad {

// 0xAARRGGBB.
using Colour32 = uint32_t;

inline constexpr Colour32 Rgb(uint8_t r, uint8_t g, uint8_t b) noexcept {
    return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | uint32_t{b};
}
// A layout colour 0x00BBGGRR (red in the low byte) as an opaque ARGB colour.
inline constexpr Colour32 FromColorRef(uint32_t bgr) noexcept {
    return Rgb(static_cast<uint8_t>(bgr & 0xFF), static_cast<uint8_t>((bgr >> 8) & 0xFF),
               static_cast<uint8_t>((bgr >> 16) & 0xFF));
}
inline constexpr uint8_t RedOf(Colour32 c) noexcept {
    return static_cast<uint8_t>(c >> 16);
}
inline constexpr uint8_t GreenOf(Colour32 c) noexcept {
    return static_cast<uint8_t>(c >> 8);
}
inline constexpr uint8_t BlueOf(Colour32 c) noexcept {
    return static_cast<uint8_t>(c);
}
inline constexpr uint8_t AlphaOf(Colour32 c) noexcept {
    return static_cast<uint8_t>(c >> 24);
}

inline constexpr Colour32 kBlack = 0xFF000000u;
inline constexpr Colour32 kWhite = 0xFFFFFFFFu;

// Adds n to red, green and blue, each clamped to 0..255; alpha unchanged.
// A negative n darkens.
Colour32 Lighten(Colour32 c, int32_t n) noexcept;
// Source-over mix of src onto dst at opacity alpha/255 (src's own alpha is
// ignored), each channel rounded to nearest; the result keeps dst's alpha
// mixed the same way towards 255.
inline Colour32 BlendColour(Colour32 src, Colour32 dst, uint8_t alpha) noexcept {
    // Two channels per 32-bit word; each 16-bit lane holds s x a + d x (255 - a)
    // <= 65025, and (x + 128 + ((x + 128) >> 8)) >> 8 is x / 255 rounded to
    // nearest for every such x. src counts as opaque (alpha lane 255).
    const uint32_t a = alpha, na = 255u - alpha;
    const uint32_t s = src | 0xFF000000u;
    uint32_t rb = (s & 0x00FF00FFu) * a + (dst & 0x00FF00FFu) * na + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t ag = ((s >> 8) & 0x00FF00FFu) * a + ((dst >> 8) & 0x00FF00FFu) * na + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return rb | ag;
}

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Columns left..right-1, rows top..bottom-1.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool Empty() const noexcept { return right <= left || bottom <= top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The fonts the window uses. DejaVu Sans (fonts-dejavu-core), found through
// fontconfig (platform/font_file.h), stands in for the old bitmap fonts at
// pixel sizes that look like them.
enum class FontFace : uint8_t {
    SmallFonts7,  // "Small Fonts", 7 points: labels, dial texts
    SansSerif8,   // "MS Sans Serif", 8 points: the window's default font
};

// A font face at one pixel size with its glyphs rendered once when loaded
// (printable ASCII, Latin-1 and Cyrillic); drawing from it allocates nothing.
// Characters outside that set are drawn as nothing and advance by a space.
class Font {
  public:
    // The process-wide font for a face, loaded on first use (allocates then;
    // any thread). When no face is found or it cannot be loaded the face has
    // no glyphs: texts are then not drawn, stderr says so once, nothing else
    // changes.
    static const Font& Get(FontFace face) noexcept;
    // A font without glyphs.
    static std::unique_ptr<Font> Empty();
    // Loads a TrueType file at a pixel size (em height). Allocates.
    static std::unique_ptr<Font> Load(const char* path, int32_t pixelSize);

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Height of a text line (ascent + descent) in pixels: the cell an opaque
    // text background fills.
    int32_t LineHeight() const noexcept;
    int32_t Ascent() const noexcept;
    // Advance width of a UTF-8 text in pixels.
    int32_t TextWidth(std::string_view utf8) const noexcept;

    struct Glyph;  // rendered coverage and metrics of one character
    struct Impl;

  private:
    Font();
    std::unique_ptr<Impl> impl_;
    friend class Bitmap;
};

enum class BrushStyle : uint8_t { Solid, Clear };

// A read-only window onto pixels that something else owns, as a display
// control shows them: wrap it in a QImage exactly like a Bitmap. The pixels
// stay valid and unchanged until the owner's revision changes; revision
// identifies the picture, so equal revisions mean equal pixels.
struct BitmapView {
    const uint32_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t strideBytes = 0;
    uint64_t revision = 0;

    const uint32_t* Row(int32_t y) const noexcept {
        return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(bits) +
                                                 static_cast<size_t>(y) * strideBytes);
    }
    uint32_t Pixel(int32_t x, int32_t y) const noexcept { return Row(y)[x]; }
};

class Bitmap {
  public:
    Bitmap() = default;
    Bitmap(int32_t width, int32_t height, Colour32 fill = kBlack);

    // Reallocates to width x height (each at least 0) and fills. Allocates.
    void SetSize(int32_t width, int32_t height, Colour32 fill = kBlack);
    // Keeps the pixels in memory the display server can map (platform/
    // pixel_store.h), now and through later SetSize calls, so that they are
    // put on the screen without a copy; false where the system does not offer
    // it. Allocates.
    bool ShareWithDisplay() { return pixels_.Share(); }

    int32_t Width() const noexcept { return width_; }
    int32_t Height() const noexcept { return height_; }
    // Pixels per row: the width, plus 16 when the row would be a multiple of
    // 512 bytes (rows a power of two apart share cache sets, which makes
    // vertical lines slow).
    int32_t Stride() const noexcept { return stride_; }
    int32_t StrideBytes() const noexcept { return stride_ * 4; }
    uint32_t* Bits() noexcept { return pixels_.data(); }
    const uint32_t* Bits() const noexcept { return pixels_.data(); }
    uint32_t* Row(int32_t y) noexcept { return pixels_.data() + static_cast<size_t>(y) * stride_; }
    const uint32_t* Row(int32_t y) const noexcept {
        return pixels_.data() + static_cast<size_t>(y) * stride_;
    }

    uint64_t Revision() const noexcept { return revision_; }
    // All of the bitmap, or the part r (clipped), as a view with this revision.
    BitmapView View() const noexcept {
        return {pixels_.data(), width_, height_, StrideBytes(), revision_};
    }
    BitmapView View(const Rect& r) const noexcept;
    // Resizes to the view's size when needed and copies its pixels.
    void Assign(const BitmapView& src);
    void Touch() noexcept { ++revision_; }

    // --- pixels and fills ---
    // The pixel at (x, y), or 0 outside the bitmap.
    Colour32 Pixel(int32_t x, int32_t y) const noexcept;
    void SetPixel(int32_t x, int32_t y, Colour32 c) noexcept;  // clipped
    void BlendPixel(int32_t x, int32_t y, Colour32 c, uint8_t alpha) noexcept;
    void Clear(Colour32 c) noexcept;
    void FillRect(const Rect& r, Colour32 c) noexcept;  // clipped

    // --- pen ---
    void SetPenColour(Colour32 c) noexcept { penColour_ = c; }
    Colour32 PenColour() const noexcept { return penColour_; }
    void MoveTo(int32_t x, int32_t y) noexcept { penPos_ = {x, y}; }
    Point PenPos() const noexcept { return penPos_; }
    // Line in the pen colour from the pen position to (x, y), both ends
    // included; the pen moves to (x, y).
    void LineTo(int32_t x, int32_t y) noexcept;

    // --- lines in a given colour, both end points included, clipped ---
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour32 c) noexcept;
    void BlendLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour32 c,
                   uint8_t alpha) noexcept;

    // --- shapes, pen colour, never filled ---
    // Outline of the ellipse inscribed in r (columns r.left..r.right-1, rows
    // r.top..r.bottom-1); nothing when r is empty.
    void EllipseOutline(const Rect& r) noexcept;

    // --- copies ---
    // Opaque copy of all of src with its top-left corner at (x, y), clipped.
    // src may be this bitmap (Draw(-1, 0, *this) scrolls one pixel left; the
    // uncovered column keeps its pixels).
    void Draw(int32_t x, int32_t y, const Bitmap& src) noexcept;
    // Same size as src: copies every pixel without allocating. Otherwise
    // resizes first (allocates).
    void Assign(const Bitmap& src);
    // Undo helpers for redrawing over fixed artwork without copying all of it:
    // copy from `from` (same size as this) exactly the pixels the line from
    // (x0, y0) to (x1, y1) covers, or the pixels of a rectangle (clipped).
    void CopyLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Bitmap& from) noexcept;
    void CopyRect(const Rect& r, const Bitmap& from) noexcept;

    // --- text ---
    void SetFont(const Font* font) noexcept { font_ = font; }
    const Font* GetFont() const noexcept { return font_; }
    void SetFontColour(Colour32 c) noexcept { fontColour_ = c; }
    Colour32 FontColour() const noexcept { return fontColour_; }
    void SetBrushColour(Colour32 c) noexcept { brushColour_ = c; }
    Colour32 BrushColour() const noexcept { return brushColour_; }
    void SetBrushStyle(BrushStyle s) noexcept { brushStyle_ = s; }
    BrushStyle GetBrushStyle() const noexcept { return brushStyle_; }
    // Writes a UTF-8 text with the top-left corner of its cell at (x, y) in the
    // font colour. With a solid brush the cell (text width x line height) is
    // first filled with the brush colour; with a clear brush the background
    // shows through. No font set: nothing is drawn. Never allocates.
    // Returns the rectangle of every pixel it may have changed (clipped).
    Rect TextOut(int32_t x, int32_t y, std::string_view utf8) noexcept;
    // The rectangle TextOut(x, y, utf8) would return, without drawing.
    Rect TextBounds(int32_t x, int32_t y, std::string_view utf8) const noexcept;

    // Calls plot(index, x, y) for every pixel of the line from (x0, y0) to
    // (x1, y1) inside the bitmap, index = y x Stride() + x into Bits(), in the order of the
    // line's raster (the pixels Line draws); counts as a change.
    template <typename Plot>
    void RasterLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Plot plot) noexcept;

  private:
    // The glyph walk TextOut and TextBounds share (bitmap.cpp).
    template <typename Place>
    Rect LayOutText(int32_t x, int32_t y, std::string_view utf8, Place&& place) const noexcept;

    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t stride_ = 0;
    PixelStore pixels_;
    uint64_t revision_ = 0;

    Colour32 penColour_ = kBlack;
    Point penPos_{};
    Colour32 brushColour_ = kWhite;
    BrushStyle brushStyle_ = BrushStyle::Solid;
    const Font* font_ = nullptr;
    Colour32 fontColour_ = kBlack;

    // Text over an opaque background: the font colour blended over the brush
    // colour at every coverage, for the last two colour pairs used.
    struct BlendTable {
        Colour32 fg = 0, bg = 0;
        bool valid = false;
        std::array<Colour32, 256> mix{};
    };
    std::array<BlendTable, 2> blendTables_{};
    // The points of the last small ellipse outlines drawn, by box size.
    struct EllipseShape {
        int32_t w = 0, h = 0, count = 0;
        std::array<int16_t, 256> dx{};
        std::array<int16_t, 256> dy{};
    };
    std::array<EllipseShape, 2> ellipseShapes_{};
    int32_t nextEllipseShape_ = 0;
    int32_t nextBlendTable_ = 0;
    const BlendTable& TableFor(Colour32 fg, Colour32 bg) noexcept;
};

// Rasterises the line from (x0, y0) to (x1, y1): along the major axis step t
// = 0..n, the minor offset is t x minor / major rounded to nearest (ties away
// from the start), so both end points are pixels of the line. The range of t
// inside the bitmap is solved in closed form before the loop, so a long line
// mostly outside costs only its visible pixels.
template <typename Plot>
inline void Bitmap::RasterLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Plot plot) noexcept {
    if (width_ <= 0 || height_ <= 0) return;
    const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    // Major axis a, minor axis b, in the bitmap's coordinates.
    const int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0;
    const int64_t sa = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t sb = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    const int64_t limitA = (xMajor ? width_ : height_) - 1;
    const int64_t limitB = (xMajor ? height_ : width_) - 1;

    if (major == 0) {  // a single point
        if (x0 >= 0 && y0 >= 0 && x0 < width_ && y0 < height_) {
            plot(static_cast<ptrdiff_t>(y0) * stride_ + x0, x0, y0);
            ++revision_;
        }
        return;
    }
    // A line with both ends inside the bitmap lies inside it: no clipping,
    // and the walk starts at t = 0 (offset 0, remainder major) without the
    // divisions below.
    const bool inside = x0 >= 0 && y0 >= 0 && x1 >= 0 && y1 >= 0 && x0 < width_ && x1 < width_ &&
                        y0 < height_ && y1 < height_;
    int64_t tlo = 0, thi = major;
    if (inside) {
        // nothing to clip
    } else if (sa > 0) {
        tlo = std::max(tlo, -a0);
        thi = std::min(thi, limitA - a0);
    } else {
        tlo = std::max(tlo, a0 - limitA);
        thi = std::min(thi, a0);
    }
    // Minor axis: offset e(t) = floor((2 t minor + major) / (2 major)) must
    // lie in [elo, ehi] so that 0 <= b0 + sb e <= limitB.
    const int64_t elo = sb > 0 ? -b0 : b0 - limitB;
    const int64_t ehi = sb > 0 ? limitB - b0 : b0;
    if (inside) {
        // nothing to clip
    } else if (minor == 0) {
        if (elo > 0 || ehi < 0) return;
    } else {
        auto ceilDiv = [](int64_t p, int64_t q) {  // q > 0
            return p >= 0 ? (p + q - 1) / q : -((-p) / q);
        };
        if (elo > 0) tlo = std::max(tlo, ceilDiv((2 * elo - 1) * major, 2 * minor));
        if (ehi < 0) return;
        thi = std::min(thi, ceilDiv((2 * ehi + 1) * major, 2 * minor) - 1);
    }
    if (tlo > thi) return;

    const int64_t twoMajor = 2 * major, twoMinor = 2 * minor;
    // At t = tlo the offset is floor((2 tlo minor + major) / (2 major)); at
    // t = 0 that is 0 with remainder major.
    const int64_t num = 2 * tlo * minor + major;
    const int64_t e = tlo == 0 ? 0 : num / twoMajor;
    int64_t rem = tlo == 0 ? major : num % twoMajor;
    // Walk by pixel index (and coordinates): one step along the major axis
    // per pixel, one more along the minor axis whenever the error term wraps.
    const int64_t w = stride_;
    const int64_t aStep = xMajor ? sa : sa * w;
    const int64_t bStep = xMajor ? sb * w : sb;
    auto a = static_cast<int32_t>(a0 + sa * tlo), b = static_cast<int32_t>(b0 + sb * e);
    const auto sa32 = static_cast<int32_t>(sa), sb32 = static_cast<int32_t>(sb);
    auto index = static_cast<ptrdiff_t>(xMajor ? int64_t{b} * w + a : int64_t{a} * w + b);
    for (int64_t t = tlo; t <= thi; ++t) {
        if (xMajor) {
            plot(index, a, b);
        } else {
            plot(index, b, a);
        }
        index += aStep;
        a += sa32;
        rem += twoMinor;
        if (rem >= twoMajor) {
            rem -= twoMajor;
            index += bStep;
            b += sb32;
        }
    }
    ++revision_;
}

}  // namespace echolad
