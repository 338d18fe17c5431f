// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/bitmap.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/font_file.h"

namespace echolad {

// ---------------------------------------------------------------- colours

Colour32 Lighten(Colour32 c, int32_t n) noexcept {
    auto ch = [n](uint32_t v) {
        return static_cast<uint32_t>(std::clamp<int32_t>(int32_t(v) + n, 0, 255));
    };
    return (c & 0xFF000000u) | (ch((c >> 16) & 0xFF) << 16) | (ch((c >> 8) & 0xFF) << 8) |
           ch(c & 0xFF);
}

// ---------------------------------------------------------------- fonts

struct Font::Glyph {
    int32_t offset = 0;  // first coverage byte in the atlas
    int16_t width = 0;
    int16_t rows = 0;
    int16_t left = 0;  // from the pen position to the first column
    int16_t top = 0;   // from the baseline up to the first row
    int16_t advance = 0;
    bool present = false;
};

struct Font::Impl {
    static constexpr uint32_t kLastCodePoint = 0x045F;  // end of basic Cyrillic
    Glyph glyphs[kLastCodePoint + 1];
    std::vector<uint8_t> atlas;
    int32_t ascent = 0;
    int32_t lineHeight = 0;
    int16_t spaceAdvance = 0;

    const Glyph* Find(uint32_t cp) const noexcept {
        if (cp > kLastCodePoint || !glyphs[cp].present) return nullptr;
        return &glyphs[cp];
    }
};

namespace {

// Decodes one UTF-8 code point at s[i], advancing i; malformed bytes give
// U+FFFD and advance by one.
uint32_t NextCodePoint(std::string_view s, size_t& i) noexcept {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    uint32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    return cp;
}

}  // namespace

Font::Font() : impl_(std::make_unique<Impl>()) {}
Font::~Font() = default;

std::unique_ptr<Font> Font::Load(const char* path, int32_t pixelSize) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType cannot start");
    FT_Face face = nullptr;
    if (FT_New_Face(library, path, 0, &face) != 0) {
        FT_Done_FreeType(library);
        throw std::runtime_error(std::string("cannot load font ") + path);
    }
    std::unique_ptr<Font> font(new Font());
    Impl& impl = *font->impl_;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
    impl.ascent = static_cast<int32_t>((face->size->metrics.ascender + 32) >> 6);
    const auto descent = static_cast<int32_t>((-face->size->metrics.descender + 32) >> 6);
    impl.lineHeight = impl.ascent + descent;

    auto render = [&](uint32_t cp) {
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return;
        const FT_GlyphSlot slot = face->glyph;
        Glyph& g = impl.glyphs[cp];
        g.present = true;
        g.width = static_cast<int16_t>(slot->bitmap.width);
        g.rows = static_cast<int16_t>(slot->bitmap.rows);
        g.left = static_cast<int16_t>(slot->bitmap_left);
        g.top = static_cast<int16_t>(slot->bitmap_top);
        g.advance = static_cast<int16_t>((slot->advance.x + 32) >> 6);
        g.offset = static_cast<int32_t>(impl.atlas.size());
        for (int r = 0; r < g.rows; ++r) {
            const unsigned char* src = slot->bitmap.buffer + r * slot->bitmap.pitch;
            impl.atlas.insert(impl.atlas.end(), src, src + g.width);
        }
    };
    for (uint32_t cp = 0x20; cp <= 0x7E; ++cp) render(cp);
    for (uint32_t cp = 0xA0; cp <= 0xFF; ++cp) render(cp);
    for (uint32_t cp = 0x400; cp <= Impl::kLastCodePoint; ++cp) render(cp);
    impl.spaceAdvance =
        impl.glyphs[' '].present ? impl.glyphs[' '].advance : static_cast<int16_t>(pixelSize / 3);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return font;
}

namespace {

// The text face at a pixel size, found through fontconfig. A missing face
// must not end the program in the middle of a frame: it is then one without
// glyphs (texts are not drawn), and stderr says so once for the process.
std::unique_ptr<Font> LoadTextFace(int32_t pixelSize) {
    const std::string path = FindFontFile();
    std::string problem;
    if (path.empty()) {
        problem = "fontconfig finds no face for \"" + std::string(kTextFontFamily) + "\"";
    } else {
        try {
            return Font::Load(path.c_str(), pixelSize);
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }
    static std::once_flag said;
    std::call_once(said, [&problem] {
        std::fprintf(stderr,
                     "echolad: %s; the dials' captions and readouts are not drawn "
                     "(install fonts-dejavu-core)\n",
                     problem.c_str());
    });
    return Font::Empty();
}

}  // namespace

std::unique_ptr<Font> Font::Empty() {
    return std::unique_ptr<Font>(new Font());
}

const Font& Font::Get(FontFace face) noexcept {
    // Function-local statics: loaded once, thread-safe initialisation.
    switch (face) {
        case FontFace::SansSerif8: {
            static const std::unique_ptr<Font> sans = LoadTextFace(11);
            return *sans;
        }
        case FontFace::SmallFonts7:
        default: {
            static const std::unique_ptr<Font> small = LoadTextFace(9);
            return *small;
        }
    }
}

int32_t Font::LineHeight() const noexcept {
    return impl_->lineHeight;
}
int32_t Font::Ascent() const noexcept {
    return impl_->ascent;
}

int32_t Font::TextWidth(std::string_view utf8) const noexcept {
    int32_t w = 0;
    for (size_t i = 0; i < utf8.size();) {
        const Glyph* g = impl_->Find(NextCodePoint(utf8, i));
        w += g ? g->advance : impl_->spaceAdvance;
    }
    return w;
}

// ---------------------------------------------------------------- bitmap

Bitmap::Bitmap(int32_t width, int32_t height, Colour32 fill) {
    SetSize(width, height, fill);
}

void Bitmap::SetSize(int32_t width, int32_t height, Colour32 fill) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    stride_ = width_ + ((width_ * 4) % 512 == 0 && width_ >= 128 ? 16 : 0);
    pixels_.assign(static_cast<size_t>(stride_) * height_, fill);
    ++revision_;
}

Colour32 Bitmap::Pixel(int32_t x, int32_t y) const noexcept {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return Row(y)[x];
}

void Bitmap::SetPixel(int32_t x, int32_t y, Colour32 c) noexcept {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    Row(y)[x] = c;
    ++revision_;
}

void Bitmap::BlendPixel(int32_t x, int32_t y, Colour32 c, uint8_t alpha) noexcept {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint32_t& p = Row(y)[x];
    p = BlendColour(c, p, alpha);
    ++revision_;
}

void Bitmap::Clear(Colour32 c) noexcept {
    std::fill(pixels_.data(), pixels_.data() + pixels_.size(), c);
    ++revision_;
}

void Bitmap::FillRect(const Rect& r, Colour32 c) noexcept {
    const int32_t l = std::max(r.left, 0), t = std::max(r.top, 0);
    const int32_t rr = std::min(r.right, width_), b = std::min(r.bottom, height_);
    if (rr <= l || b <= t) return;
    for (int32_t y = t; y < b; ++y) std::fill(Row(y) + l, Row(y) + rr, c);
    ++revision_;
}

void Bitmap::Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour32 c) noexcept {
    if (y0 == y1) {  // a row: the same pixels as the raster, as one fill
        if (y0 < 0 || y0 >= height_) return;
        const int32_t l = std::max(std::min(x0, x1), 0);
        const int32_t r = std::min(std::max(x0, x1), width_ - 1);
        if (l > r) return;
        std::fill(Row(y0) + l, Row(y0) + r + 1, c);
        ++revision_;
        return;
    }
    uint32_t* base = pixels_.data();
    RasterLine(x0, y0, x1, y1, [=](ptrdiff_t at, int32_t, int32_t) { base[at] = c; });
}

void Bitmap::BlendLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour32 c,
                       uint8_t alpha) noexcept {
    if (y0 == y1) {  // a row: runs of equal pixels blend to equal results
        if (y0 < 0 || y0 >= height_) return;
        const int32_t l = std::max(std::min(x0, x1), 0);
        const int32_t r = std::min(std::max(x0, x1), width_ - 1);
        if (l > r) return;
        uint32_t* row = Row(y0);
        uint32_t in = ~row[l], out = 0;
        for (int32_t x = l; x <= r; ++x) {
            if (row[x] != in) {
                in = row[x];
                out = BlendColour(c, in, alpha);
            }
            row[x] = out;
        }
        ++revision_;
        return;
    }
    uint32_t* base = pixels_.data();
    RasterLine(x0, y0, x1, y1,
               [=](ptrdiff_t at, int32_t, int32_t) { base[at] = BlendColour(c, base[at], alpha); });
}

void Bitmap::LineTo(int32_t x, int32_t y) noexcept {
    Line(penPos_.x, penPos_.y, x, y, penColour_);
    penPos_ = {x, y};
}

namespace {

// The outline pixels of the ellipse inscribed in a w x h box (w, h >= 2),
// relative to the box's corner: the upper and lower arc per column, the left
// and right arc per row, together closed at any aspect. plot(x, y).
template <typename Plot>
void EllipsePoints(int32_t w, int32_t h, Plot plot) {
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double rx = (w - 1) / 2.0, ry = (h - 1) / 2.0;
    for (int32_t x = 0; x < w; ++x) {
        const double u = (x - cx) / rx;
        const double off = ry * std::sqrt(std::max(0.0, 1.0 - u * u));
        plot(x, static_cast<int32_t>(std::ceil(cy - off - 0.5)));
        plot(x, static_cast<int32_t>(std::floor(cy + off + 0.5)));
    }
    for (int32_t y = 0; y < h; ++y) {
        const double v = (y - cy) / ry;
        const double off = rx * std::sqrt(std::max(0.0, 1.0 - v * v));
        plot(static_cast<int32_t>(std::ceil(cx - off - 0.5)), y);
        plot(static_cast<int32_t>(std::floor(cx + off + 0.5)), y);
    }
}

}  // namespace

void Bitmap::EllipseOutline(const Rect& r) noexcept {
    if (r.Empty()) return;
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (w == 1 || h == 1) {
        Line(r.left, r.top, r.right - 1, r.bottom - 1, penColour_);
        return;
    }
    const Colour32 c = penColour_;
    if (2 * (w + h) > static_cast<int32_t>(EllipseShape{}.dx.size())) {
        EllipsePoints(w, h, [&](int32_t x, int32_t y) { SetPixel(r.left + x, r.top + y, c); });
        return;
    }
    // Small outlines (the clock's rings, drawn for every block) keep their
    // points for the next time.
    EllipseShape* shape = nullptr;
    for (EllipseShape& e : ellipseShapes_) {
        if (e.w == w && e.h == h) shape = &e;
    }
    if (shape == nullptr) {
        shape = &ellipseShapes_[nextEllipseShape_];
        nextEllipseShape_ = (nextEllipseShape_ + 1) % static_cast<int32_t>(ellipseShapes_.size());
        shape->w = w;
        shape->h = h;
        shape->count = 0;
        EllipsePoints(w, h, [shape](int32_t x, int32_t y) {
            shape->dx[shape->count] = static_cast<int16_t>(x);
            shape->dy[shape->count] = static_cast<int16_t>(y);
            ++shape->count;
        });
    }
    for (int32_t i = 0; i < shape->count; ++i)
        SetPixel(r.left + shape->dx[i], r.top + shape->dy[i], c);
}

void Bitmap::Draw(int32_t x, int32_t y, const Bitmap& src) noexcept {
    // Destination rectangle, clipped, and the matching source origin.
    const int32_t dl = std::max(x, 0), dt = std::max(y, 0);
    const int32_t dr = std::min(x + src.width_, width_), db = std::min(y + src.height_, height_);
    if (dr <= dl || db <= dt) return;
    const int32_t sl = dl - x, st = dt - y;
    const size_t count = static_cast<size_t>(dr - dl);
    const bool self = &src == this;
    if (self && y > 0) {  // moving down: copy the rows bottom-up
        for (int32_t row = db - 1; row >= dt; --row)
            std::memmove(Row(row) + dl, src.Row(st + row - dt) + sl, count * 4);
    } else {
        for (int32_t row = dt; row < db; ++row)
            std::memmove(Row(row) + dl, src.Row(st + row - dt) + sl, count * 4);
    }
    ++revision_;
}

void Bitmap::Assign(const Bitmap& src) {
    if (&src == this) return;
    if (src.width_ != width_ || src.height_ != height_) {
        width_ = src.width_;
        stride_ = src.stride_;
        height_ = src.height_;
        pixels_ = src.pixels_;
    } else {
        std::copy(src.pixels_.data(), src.pixels_.data() + src.pixels_.size(), pixels_.data());
    }
    ++revision_;
}

BitmapView Bitmap::View(const Rect& r) const noexcept {
    const int32_t l = std::clamp(r.left, 0, width_), t = std::clamp(r.top, 0, height_);
    const int32_t rr = std::clamp(r.right, l, width_), b = std::clamp(r.bottom, t, height_);
    return {pixels_.data() + static_cast<size_t>(t) * stride_ + l, rr - l, b - t, StrideBytes(),
            revision_};
}

void Bitmap::Assign(const BitmapView& src) {
    if (src.width != width_ || src.height != height_) SetSize(src.width, src.height);
    for (int32_t y = 0; y < height_; ++y)
        std::memcpy(Row(y), src.Row(y), static_cast<size_t>(width_) * 4);
    ++revision_;
}

void Bitmap::CopyLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Bitmap& from) noexcept {
    if (from.width_ != width_ || from.height_ != height_) return;
    uint32_t* base = pixels_.data();
    const uint32_t* src = from.pixels_.data();
    RasterLine(x0, y0, x1, y1, [=](ptrdiff_t at, int32_t, int32_t) { base[at] = src[at]; });
}

void Bitmap::CopyRect(const Rect& r, const Bitmap& from) noexcept {
    if (from.width_ != width_ || from.height_ != height_) return;
    const int32_t l = std::max(r.left, 0), t = std::max(r.top, 0);
    const int32_t rr = std::min(r.right, width_), b = std::min(r.bottom, height_);
    if (rr <= l || b <= t) return;
    for (int32_t y = t; y < b; ++y)
        std::memcpy(Row(y) + l, from.Row(y) + l, static_cast<size_t>(rr - l) * 4);
    ++revision_;
}

const Bitmap::BlendTable& Bitmap::TableFor(Colour32 fg, Colour32 bg) noexcept {
    for (const BlendTable& t : blendTables_) {
        if (t.valid && t.fg == fg && t.bg == bg) return t;
    }
    BlendTable& t = blendTables_[nextBlendTable_];
    nextBlendTable_ = 1 - nextBlendTable_;
    t.fg = fg;
    t.bg = bg;
    t.valid = true;
    for (int32_t a = 0; a < 256; ++a) t.mix[a] = BlendColour(fg, bg, static_cast<uint8_t>(a));
    return t;
}

// Places each glyph of utf8 with its cell's top-left corner at (x, y), calls
// place(glyph, gx, gy) with the glyph box's top-left corner, and returns the
// cell widened by the glyphs' boxes, clipped to the bitmap.
template <typename Place>
Rect Bitmap::LayOutText(int32_t x, int32_t y, std::string_view utf8, Place&& place) const noexcept {
    const Font::Impl& f = *font_->impl_;
    Rect touched{x, y, x + font_->TextWidth(utf8), y + f.lineHeight};
    const int32_t baseline = y + f.ascent;
    int32_t penX = x;
    for (size_t i = 0; i < utf8.size();) {
        const Font::Glyph* g = f.Find(NextCodePoint(utf8, i));
        if (g == nullptr) {
            penX += f.spaceAdvance;
            continue;
        }
        const int32_t gx = penX + g->left, gy = baseline - g->top;
        touched.left = std::min(touched.left, gx);
        touched.top = std::min(touched.top, gy);
        touched.right = std::max(touched.right, gx + g->width);
        touched.bottom = std::max(touched.bottom, gy + g->rows);
        place(*g, gx, gy);
        penX += g->advance;
    }
    touched.left = std::max(touched.left, 0);
    touched.top = std::max(touched.top, 0);
    touched.right = std::min(touched.right, width_);
    touched.bottom = std::min(touched.bottom, height_);
    return touched;
}

Rect Bitmap::TextBounds(int32_t x, int32_t y, std::string_view utf8) const noexcept {
    if (font_ == nullptr) return {};
    return LayOutText(x, y, utf8, [](const Font::Glyph&, int32_t, int32_t) {});
}

Rect Bitmap::TextOut(int32_t x, int32_t y, std::string_view utf8) noexcept {
    if (font_ == nullptr) return {};
    const Font::Impl& f = *font_->impl_;
    const BlendTable* table = nullptr;
    if (brushStyle_ == BrushStyle::Solid) {
        FillRect(Rect{x, y, x + font_->TextWidth(utf8), y + f.lineHeight}, brushColour_);
        table = &TableFor(fontColour_, brushColour_);
    }
    // Everything drawn lies in the cell widened by the glyphs' overhang.
    const Rect touched = LayOutText(x, y, utf8, [&](const Font::Glyph& g, int32_t gx, int32_t gy) {
        const uint8_t* cov = f.atlas.data() + g.offset;
        for (int32_t r = 0; r < g.rows; ++r) {
            const int32_t py = gy + r;
            if (py < 0 || py >= height_) continue;
            uint32_t* row = Row(py);
            for (int32_t c = 0; c < g.width; ++c) {
                const int32_t px = gx + c;
                const uint8_t a = cov[r * g.width + c];
                if (a == 0 || px < 0 || px >= width_) continue;
                // Over the brush colour the mix comes from the table (the
                // same values BlendColour gives); elsewhere (a neighbour's
                // overhang, a clear brush) it is blended.
                row[px] = a == 255 ? fontColour_
                          : table != nullptr && row[px] == brushColour_
                              ? table->mix[a]
                              : BlendColour(fontColour_, row[px], a);
            }
        }
    });
    ++revision_;
    return touched;
}

}  // namespace echolad
