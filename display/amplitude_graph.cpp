// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/amplitude_graph.h"

#include <algorithm>
#include <cmath>

namespace echolad {

namespace {
constexpr double kPixelsPerNeper = 28.0 / 2.302585092994045684;  // 28 / ln 10

inline int32_t HeightOf(double m) noexcept {
    // 28 x log10(m) - 55, through the natural logarithm (the faster
    // routine; the two agree to the last bits, far from changing the
    // rounding of G below).
    const double h = m > 0.0 ? kPixelsPerNeper * std::log(m) - 55.0 : 0.0;
    // An infinite height is held far outside the bitmap so the conversion
    // stays defined. Rounded as nearbyint does in the default rounding mode
    // (ties to even; the program never changes the mode), without its call:
    // adding and taking away 1.5 x 2^52 leaves no fraction bits for any
    // |x| < 2^51, so the addition itself rounds x to an integer.
    constexpr double kShifter = 6755399441055744.0;  // 1.5 x 2^52
    const double held = std::clamp(h, -1.0e6, 1.0e6);
    const double rounded = (held + kShifter) - kShifter;
    return static_cast<int32_t>(rounded);
}

}  // namespace

AmplitudeGraph::AmplitudeGraph()
    : bitmaps_{Bitmap(kAmplitudeWidth, kAmplitudeHeight),
               Bitmap(kAmplitudeWidth, kAmplitudeHeight)},
      template_(kAmplitudeWidth, kAmplitudeHeight) {
    // The bitmaps start black, as created with the window; the first grid
    // restores each from its template in full.
    for (auto& trace : traces_) trace.Invalidate();
    // Drawn only before a present (see block_analysis.h): put from their own
    // pixels.
    for (auto& bitmap : bitmaps_) bitmap.ShareWithDisplay();
}

int32_t AmplitudeGraph::FrequencyGridColumns(int32_t sampleRate, int32_t* xs) noexcept {
    int32_t count = 0;
    switch (sampleRate) {
        case 8000:
        case 16000:
        case 32000:
            for (int32_t i = 0; i <= 16; ++i) xs[count++] = 32 * i;
            break;
        case 22050:
            for (int32_t i = 0; i <= 10; ++i) xs[count++] = static_cast<int32_t>(i * 46.5);
            break;
        case 44100:
            for (int32_t i = 0; i <= 21; ++i) xs[count++] = static_cast<int32_t>(i * 23.25);
            break;
        case 48000:
        case 96000:
            // The step is an 80-bit extended value; the product is truncated.
            for (int32_t i = 0; i <= 23; ++i)
                xs[count++] = static_cast<int32_t>(static_cast<long double>(i) * 21.3L);
            break;
        default:
            break;
    }
    return count;
}

void AmplitudeGraph::BuildTemplate(int32_t sampleRate) noexcept {
    Bitmap& t = template_;
    GridPattern& g = pattern_;
    g = GridPattern{};
    g.grid = kAmplitudeGridColour;
    t.Clear(kBlack);
    int32_t xs[32];
    const int32_t count = FrequencyGridColumns(sampleRate, xs);
    for (int32_t i = 0; i < count; ++i) {
        t.Line(xs[i], 0, xs[i], 512, kAmplitudeGridColour);
        if (xs[i] < kAmplitudeWidth) g.column[xs[i]] = 1;
    }
    for (int32_t i = 0; i <= 9; ++i) {
        const auto y = static_cast<int32_t>(i * 14.5);
        t.Line(0, y, 512, y, kAmplitudeGridColour);
        g.row[y] = 1;
    }
    g.Finish();
    templateRate_ = sampleRate;
}

void AmplitudeGraph::DrawGrid(int32_t sampleRate) noexcept {
    // Restoring the template of the current rate gives the same pixels as
    // filling black and drawing the lines.
    if (templateRate_ != sampleRate) BuildTemplate(sampleRate);
    GridTrace& trace = traces_[back_];
    if (bufferRate_[back_] != sampleRate) trace.Invalidate();
    trace.RequestGrid();
    bufferRate_[back_] = sampleRate;
    bitmaps_[back_].SetPenColour(kAmplitudeLineColour);
}

int32_t AmplitudeGraph::Height(double m) noexcept {
    return HeightOf(m);
}

void AmplitudeGraph::DrawLine(const double* magnitudes) noexcept {
    for (int32_t k = 0; k < kShownBins; ++k) rows_[k] = 142 - HeightOf(magnitudes[k]);
    Bitmap& amp = bitmaps_[back_];
    traces_[back_].Draw(amp, template_, pattern_, -1, rows_[0], rows_.data(), kShownBins,
                        amp.PenColour());
}

void AmplitudeGraph::Present() noexcept {
    if (templateRate_ >= 0) traces_[back_].Flush(bitmaps_[back_], template_, pattern_);
    back_ = 1 - back_;
    ++revision_;
}

BitmapView AmplitudeGraph::Presented() const noexcept {
    BitmapView v = bitmaps_[1 - back_].View();
    v.revision = revision_;
    return v;
}

}  // namespace echolad
