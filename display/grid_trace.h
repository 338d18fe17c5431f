// SPDX-License-Identifier: GPL-3.0-or-later
// A grid picture with one polyline over it, as the amplitude graph and the
// scope draw every frame: the grid (from a template) is restored and the
// new polyline drawn, touching only the pixels that differ from the last
// frame's picture in the same bitmap. The result is pixel for pixel the
// template with the polyline drawn over it by Bitmap::LineTo.
//
// The polyline runs from a start point to one vertex per column:
//   (startX, startY) -> (0, rows[0]) -> (1, rows[1]) -> ... -> (n-1, rows[n-1])
// with startX -1 or 0. Such a line covers one contiguous run of rows in every
// column, which is what makes the comparison with the last frame cheap.
//
// GUI thread; allocates nothing.
#pragma once

#include <array>
#include <cstdint>

#include "platform/bitmap.h"

namespace echolad {

// A grid described by its lines: the pixel at (x, y) is the zero colour on
// zeroRow, else the grid colour on a grid column or row, else black. The
// template bitmap holds the same pixels.
struct GridPattern {
    std::array<uint8_t, 1024> column{};
    std::array<uint8_t, 512> row{};
    int32_t zeroRow = -1;
    Colour32 grid = kBlack;
    Colour32 zero = kBlack;
    Colour32 At(int32_t x, int32_t y) const noexcept {
        return y == zeroRow ? zero : (column[x] | row[y]) != 0 ? grid : kBlack;
    }
    // The colours of a whole column, for a grid column and for any other:
    // Column(x)[y] == At(x, y). Call Finish() after changing the fields.
    const Colour32* Column(int32_t x) const noexcept {
        return column[x] != 0 ? onGridColumn.data() : offGridColumn.data();
    }
    void Finish() noexcept {
        for (int32_t y = 0; y < 512; ++y) {
            onGridColumn[y] = y == zeroRow ? zero : grid;
            offGridColumn[y] = y == zeroRow ? zero : row[y] != 0 ? grid : kBlack;
        }
    }
    std::array<Colour32, 512> onGridColumn{};
    std::array<Colour32, 512> offGridColumn{};
};

// Rows covered in each column; lo > hi is an empty column. Not clipped.
struct ColumnSpans {
    std::array<int32_t, 1024> lo{};
    std::array<int32_t, 1024> hi{};
};

// The runs of the polyline above in columns 0..n-1 (n <= 1024), exactly the
// pixels Bitmap::LineTo draws for it.
void PolylineSpans(int32_t startX, int32_t startY, const int32_t* rows, int32_t n,
                   ColumnSpans& out) noexcept;

class GridTrace {
  public:
    // The bitmap's contents are unknown (first use, another template): the
    // next restore copies the whole template.
    void Invalidate() noexcept { valid_ = false; }
    // The grid stage: the bitmap is to be the bare grid. Carried out lazily
    // by the next Draw (or Flush), so that pixels the new polyline covers
    // again are not touched twice.
    void RequestGrid() noexcept { gridPending_ = true; }
    // Draws the polyline in colour. With a grid pending and startX -1 or 0 the
    // result is grid + polyline; otherwise the polyline is drawn over what the
    // bitmap holds (as LineTo would) and the contents become unknown.
    // Leaves the pen at the last vertex.
    void Draw(Bitmap& bm, const Bitmap& tmpl, const GridPattern& pattern, int32_t startX,
              int32_t startY, const int32_t* rows, int32_t n, Colour32 colour) noexcept;
    // Carries out a pending grid request now (before the bitmap is shown).
    void Flush(Bitmap& bm, const Bitmap& tmpl, const GridPattern& pattern) noexcept;

  private:
    // The last polyline's runs are spans_[current_]; the next one is worked
    // out in the other and becomes the current one, so nothing is copied.
    std::array<ColumnSpans, 2> spans_{};
    int32_t current_ = 0;
    int32_t spanCount_ = 0;  // columns of the current spans in use; 0: no polyline drawn
    bool valid_ = false;     // bm holds the template plus spans_
    bool gridPending_ = false;
};

}  // namespace echolad
