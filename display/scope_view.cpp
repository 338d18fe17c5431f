// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/scope_view.h"

#include <algorithm>
#include <cmath>

#include "shared_state/view_state.h"

namespace echolad {

ScopeView::ScopeView()
    : bitmaps_{Bitmap(kSpectrumWidth, kSpectrumHeight), Bitmap(kSpectrumWidth, kSpectrumHeight)},
      template_(kSpectrumWidth, kSpectrumHeight) {
    // The grid never changes: drawn once as the template each grid stage
    // restores.
    Bitmap& t = template_;
    GridPattern& g = pattern_;
    t.Clear(kBlack);
    for (int32_t i = 1; i <= 20; ++i) {
        t.Line(58 * i - 6, 0, 58 * i - 6, 1024, kScopeGridColour);
        if (58 * i - 6 < kSpectrumWidth) g.column[58 * i - 6] = 1;
    }
    for (int32_t i = 1; i <= 15; ++i) {
        t.Line(0, 32 * i - 1, 1024, 32 * i - 1, kScopeGridColour);
        g.row[32 * i - 1] = 1;
    }
    t.Line(0, 255, 1024, 255, kScopeZeroColour);
    g.zeroRow = 255;
    g.grid = kScopeGridColour;
    g.zero = kScopeZeroColour;
    g.Finish();
    // The bitmaps start black, as created with the window; the first grid
    // stage restores each from the template in full.
    for (auto& trace : traces_) trace.Invalidate();
    // Put on the screen from their own pixels: the window waits for the
    // display server to have read the last present before it analyses
    // blocks again (app/shell), and the bitmap shown is drawn again only
    // after the next Present.
    for (auto& bitmap : bitmaps_) bitmap.ShareWithDisplay();
}

void ScopeView::DrawScopeGrid() noexcept {
    // Fill black and draw the grid and the zero line: restored from the grid
    // template, pixel for pixel the same.
    Bitmap& s = bitmaps_[back_];
    traces_[back_].RequestGrid();
    s.SetPenColour(kScopeTraceColour);
    s.MoveTo(0, lastScopeRow_);
}

void ScopeView::DrawScopeTrace() noexcept {
    // The settings come from the range bars (4..80 and -500..500); an edited
    // settings file could hold anything, and a span outside ScopeSamples would
    // read beyond the array, so they are held to the bars' ranges here.
    const int32_t mas = std::clamp(ScopeMas, 4, 80);
    const int32_t shift = std::clamp(ScopeShift, -500, 500);
    const double gain = Gain;
    const bool resampled = mas != 4;
    if (resampled) {
        const double span = 1024.0 / (mas / 4.0);
        const int32_t start = static_cast<int32_t>(std::trunc(512.0 - span / 2.0)) + shift;
        const float* input = samples_.data() + 512 + start;
        const auto len = static_cast<int32_t>(std::trunc(span));
        // Only outputs 256 .. 1279 are drawn; the plan gives them bit for bit as the full
        // SincResample call does.
        if (plan_.Prepare(len, 1536, 16, 5, 256, kSpectrumWidth)) {
            plan_.Run(input, resampled_.data(), &ClosingFlag);
        } else {
            SincResample(input, resampled_.data(), len, 1536, 16, 5, &ClosingFlag);
        }
    }
    const float* source = resampled ? resampled_.data() + 256 : samples_.data() + 512;
    for (int32_t x = 0; x < kSpectrumWidth; ++x) {
        const double v = source[x] / 128.0 * gain;
        // The row is 255 - trunc(v) held to -1..513 (a NaN counts as 0); v held
        // to +-1e4 first, the conversion truncates toward zero exactly as trunc
        // does, and the rest is exact in integers (a loop that vectorises).
        const double held = std::clamp(v, -1.0e4, 1.0e4);
        const int32_t d = std::isnan(v) ? 0 : static_cast<int32_t>(held);
        rows_[x] = std::clamp(255 - d, -1, 513);  // a line from the pen position to (x, row)
    }
    lastScopeRow_ = rows_[kSpectrumWidth - 1];
    Bitmap& s = bitmaps_[back_];
    const Point start = s.PenPos();
    traces_[back_].Draw(s, template_, pattern_, start.x, start.y, rows_.data(), kSpectrumWidth,
                        s.PenColour());
}

void ScopeView::Present() noexcept {
    traces_[back_].Flush(bitmaps_[back_], template_, pattern_);
    back_ = 1 - back_;
}

}  // namespace echolad
