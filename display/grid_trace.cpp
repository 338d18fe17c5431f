// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/grid_trace.h"

#include <algorithm>

namespace echolad {

namespace {

// The rows of a segment from (x, ya) to (x + 1, yb) in each of its columns,
// as the line raster draws it (steps along the longer axis; the column
// changes once the step count reaches half the rows, rounded up):
//   column x:     ya .. ya + s x (max(h, 1) - 1)
//   column x + 1: ya + s x h .. yb
// with d = |yb - ya|, s its sign and h = (d + 1) / 2.
// Written without branches on the direction, and without multiplying by its
// sign (m below is 0 or -1, (v ^ m) - m is v or -v): the rows are noisy, and
// mispredicted branches would cost more than the arithmetic; the loop
// vectorises on every x86-64.
inline int32_t LeftEnd(int32_t ya, int32_t yb) noexcept {
    const int32_t diff = yb - ya;
    const int32_t m = diff >> 31;
    const int32_t half = (((diff ^ m) - m) + 1) >> 1;  // (d + 1) / 2
    const int32_t steps = half > 0 ? half - 1 : 0;
    return ya + ((steps ^ m) - m);
}
inline int32_t RightStart(int32_t ya, int32_t yb) noexcept {
    const int32_t diff = yb - ya;
    const int32_t m = diff >> 31;
    const int32_t half = (((diff ^ m) - m) + 1) >> 1;
    return ya + ((half ^ m) - m);
}

}  // namespace

// Integer arithmetic only, so every instruction set gives the same runs: a
// form for AVX2 (eight columns a step, with its own minimum and maximum) is
// chosen at load time where the processor has it. Not under ThreadSanitizer,
// whose runtime is not ready when the loader makes that choice.
#if defined(__SANITIZE_THREAD__)
#define ECHOLAD_SPANS_FORMS
#else
#define ECHOLAD_SPANS_FORMS __attribute__((target_clones("avx2", "default")))
#endif
ECHOLAD_SPANS_FORMS void PolylineSpans(int32_t startX, int32_t startY, const int32_t* rows,
                                       int32_t n, ColumnSpans& out) noexcept {
    if (n <= 0) return;
    // Column x holds its vertex, the end of the segment coming in from the
    // left and the start of the segment going out to the right.
    // Every column but the first and the last depends on its neighbours' rows only,
    // so the middle loop has no carried state and no branches (it vectorises).
    auto column = [&](int32_t x, int32_t in, int32_t out1) {
        const int32_t y = rows[x];
        out.lo[x] = std::min(y, std::min(in, out1));
        out.hi[x] = std::max(y, std::max(in, out1));
    };
    const int32_t first_in = startX == 0 ? startY : RightStart(startY, rows[0]);
    if (n == 1) {
        column(0, first_in, rows[0]);
        return;
    }
    column(0, first_in, LeftEnd(rows[0], rows[1]));
    for (int32_t x = 1; x < n - 1; ++x) {
        column(x, RightStart(rows[x - 1], rows[x]), LeftEnd(rows[x], rows[x + 1]));
    }
    column(n - 1, RightStart(rows[n - 2], rows[n - 1]), rows[n - 1]);
}

void GridTrace::Flush(Bitmap& bm, const Bitmap& tmpl, const GridPattern& pattern) noexcept {
    if (!gridPending_) return;
    if (!valid_) {
        bm.Assign(tmpl);
    } else {
        uint32_t* base = bm.Bits();
        const int32_t stride = bm.Stride(), last = bm.Height() - 1;
        const ColumnSpans& old = spans_[current_];
        for (int32_t x = 0; x < spanCount_; ++x) {
            const int32_t lo = std::max(old.lo[x], 0), hi = std::min(old.hi[x], last);
            const Colour32* grid = pattern.Column(x);
            for (int32_t y = lo; y <= hi; ++y) base[y * stride + x] = grid[y];
        }
        bm.Touch();
    }
    spanCount_ = 0;
    valid_ = true;
    gridPending_ = false;
}

void GridTrace::Draw(Bitmap& bm, const Bitmap& tmpl, const GridPattern& pattern, int32_t startX,
                     int32_t startY, const int32_t* rows, int32_t n, Colour32 colour) noexcept {
    n = std::clamp(n, 0, std::min<int32_t>(bm.Width(), 1024));
    if (!gridPending_ || (startX != 0 && startX != -1) || n == 0) {
        // Over whatever the bitmap holds, exactly as the pen draws it.
        bm.SetPenColour(colour);
        bm.MoveTo(startX, startY);
        for (int32_t x = 0; x < n; ++x) bm.LineTo(x, rows[x]);
        valid_ = false;
        gridPending_ = false;
        spanCount_ = 0;
        return;
    }
    const ColumnSpans& old = spans_[current_];
    ColumnSpans& fresh = spans_[1 - current_];
    PolylineSpans(startX, startY, rows, n, fresh);
    uint32_t* base = bm.Bits();
    const int32_t stride = bm.Stride(), last = bm.Height() - 1;
    if (!valid_) {
        bm.Assign(tmpl);
        spanCount_ = 0;
    }
    const int32_t columns = std::max(n, spanCount_);
    for (int32_t x = 0; x < columns; ++x) {
        // Old run O (this bitmap's last polyline) and new run N, both clipped.
        int32_t ol = 1, oh = 0, nl = 1, nh = 0;
        if (x < spanCount_) {
            ol = std::max(old.lo[x], 0);
            oh = std::min(old.hi[x], last);
        }
        if (x < n) {
            nl = std::max(fresh.lo[x], 0);
            nh = std::min(fresh.hi[x], last);
        }
        uint32_t* column = base + x;
        const Colour32* grid = pattern.Column(x);
        if (ol <= oh) {  // O minus N back to the grid
            const int32_t a = std::min(oh, nl <= nh ? nl - 1 : oh);
            for (int32_t y = ol; y <= a; ++y) column[y * stride] = grid[y];
            if (nl <= nh) {
                for (int32_t y = std::max(ol, nh + 1); y <= oh; ++y) column[y * stride] = grid[y];
            }
        }
        if (nl <= nh) {  // N minus O in the line colour
            if (ol <= oh) {
                for (int32_t y = nl; y <= std::min(nh, ol - 1); ++y) column[y * stride] = colour;
                for (int32_t y = std::max(nl, oh + 1); y <= nh; ++y) column[y * stride] = colour;
            } else {
                for (int32_t y = nl; y <= nh; ++y) column[y * stride] = colour;
            }
        }
    }
    current_ = 1 - current_;
    spanCount_ = n;
    valid_ = true;
    gridPending_ = false;
    bm.Touch();
    bm.SetPenColour(colour);
    bm.MoveTo(n - 1, rows[n - 1]);
}

}  // namespace echolad
