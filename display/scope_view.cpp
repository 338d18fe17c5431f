// The scope view (ScopeBitmap).
#include <algorithm>
#include <cmath>

#include "app/state/view_state.h"
#include "display/block_analysis.h"
#include "dsp/interpolator.h"

namespace echolad {

void BlockAnalysis::DrawScopeGrid() noexcept {
    // Fill black and draw the grid and the zero line: restored from the grid
    // template, pixel for pixel the same.
    Bitmap& s = scope_[scopeBack_];
    scopeTrace_[scopeBack_].RequestGrid();
    s.SetPenColour(kScopeTraceColour);
    s.MoveTo(0, lastScopeRow_);
}

void BlockAnalysis::DrawScopeTrace() noexcept {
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
        const float* input = scopeSamples_.data() + 512 + start;
        const auto len = static_cast<int32_t>(std::trunc(span));
        // Only outputs 256 .. 1279 are drawn; the plan gives them bit for bit as the full
        // SincResample call does.
        if (scopePlan_.Prepare(len, 1536, 16, 5, 256, kSpectrumWidth)) {
            scopePlan_.Run(input, scopeResampled_.data(), &ClosingFlag);
        } else {
            SincResample(input, scopeResampled_.data(), len, 1536, 16, 5, &ClosingFlag);
        }
    }
    const float* source = resampled ? scopeResampled_.data() + 256 : scopeSamples_.data() + 512;
    for (int32_t x = 0; x < kSpectrumWidth; ++x) {
        const double v = source[x] / 128.0 * gain;
        // Positive samples are drawn above the zero line, as the level captions
        // read. The row is 255 - trunc(v) held to -1..513 (a NaN counts as 0);
        // v held to +-1e4 first, the conversion truncates toward zero exactly as
        // trunc does, and the rest is exact in integers (a loop that vectorises).
        const double held = std::clamp(v, -1.0e4, 1.0e4);
        const int32_t d = std::isnan(v) ? 0 : static_cast<int32_t>(held);
        traceRows_[x] = std::clamp(255 - d, -1, 513);  // a line from the pen position to (x, row)
    }
    lastScopeRow_ = traceRows_[kSpectrumWidth - 1];
    Bitmap& s = scope_[scopeBack_];
    const Point start = s.PenPos();
    scopeTrace_[scopeBack_].Draw(s, scopeTemplate_, scopePattern_, start.x, start.y,
                                 traceRows_.data(), kSpectrumWidth, s.PenColour());
}

}  // namespace echolad
