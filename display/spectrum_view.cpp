// The spectrogram (SpectrumBitmap) and the amplitude graph (AmplitudeBitmap).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/state/view_state.h"
#include "capture/store.h"
#include "display/block_analysis.h"
#include "display/colour_map.h"

namespace echolad {

namespace {
constexpr double kPixelsPerNeper = 28.0 / 2.302585092994045684;  // 28 / ln 10
}  // namespace

int32_t BlockAnalysis::FrequencyGridColumns(int32_t sampleRate, int32_t* xs) noexcept {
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

void BlockAnalysis::BuildAmplitudeTemplate(int32_t sampleRate) noexcept {
    Bitmap& t = amplitudeTemplate_;
    GridPattern& g = amplitudePattern_;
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
    amplitudeTemplateRate_ = sampleRate;
}

void BlockAnalysis::DrawSpectrumGrid() noexcept {
    // Clear and grid AmplitudeBitmap: restore it from the grid of the current
    // rate, which gives the same pixels as filling black and drawing the lines.
    // Relaxed: SampleRate is a lone value (see app/state/view_state.h).
    const int32_t rate = SampleRate.load(std::memory_order_relaxed);
    if (amplitudeTemplateRate_ != rate) BuildAmplitudeTemplate(rate);
    Bitmap& amp = amplitude_[amplitudeBack_];
    GridTrace& trace = amplitudeTrace_[amplitudeBack_];
    if (amplitudeBufferRate_[amplitudeBack_] != rate) trace.Invalidate();
    trace.RequestGrid();
    amplitudeBufferRate_[amplitudeBack_] = rate;
    amp.SetPenColour(kAmplitudeLineColour);

    // Scroll SpectrumBitmap one pixel to the left: its window moves one
    // column right along the store. The column that becomes column 1023 is
    // not brought up to date here: the second half of this frame writes all
    // of it (DrawSpectrumColumn) before any presentation can show it.
    if (spectrumStart_ + kSpectrumWidth < kStoreWidth) {
        ++spectrumStart_;
    } else {
        // At the store's end: move the 1023 columns that stay in view to the
        // store's start. The presented window (the old one) is not written.
        const size_t bytes = static_cast<size_t>(kSpectrumWidth - 1) * 4;
        for (int32_t y = 0; y < kSpectrumHeight; ++y) {
            uint32_t* row = spectrumStore_.Row(y);
            std::memcpy(row, row + spectrumStart_ + 1, bytes);
        }
        spectrumStart_ = 0;
    }
    spectrumStore_.Touch();
}

void BlockAnalysis::DrawSpectrumColumn() noexcept {
    // Relaxed: a lone setting, written on this thread.
    const uint8_t selected = SelectedChannel.load(std::memory_order_relaxed);
    const Complex* rows[kChannelCount];
    int32_t channels = 0;
    if (selected == kAllChannels) {
        for (int32_t c = 0; c < kChannelCount; ++c) rows[channels++] = AccumulatorRow(c);
    } else if (selected >= 1 && selected <= kChannelCount) {
        rows[channels++] = AccumulatorRow(selected - 1);
    }
    const double gain = Gain;
    const int32_t q = spectrumStart_ + kSpectrumWidth - 1;
    uint32_t* base = spectrumStore_.Bits();
    const int32_t stride = spectrumStore_.Stride();
    Bitmap& amp = amplitude_[amplitudeBack_];

    for (int32_t k = 0; k < kShownBins; ++k) {
        double m = 0.0;
        for (int32_t c = 0; c < channels; ++c) {
            const Complex z = rows[c][k];
            const double v =
                std::fabs(static_cast<double>(z.re)) + std::fabs(static_cast<double>(z.im));
            if (c == 0 || v > m) m = v;  // a later channel replaces only when strictly greater
        }
        double h = 0.0;
        float colour = 0.0f;
        if (m > 0.0) {
            // 28 x log10(m) - 55, through the natural logarithm (the faster
            // routine; the two agree to the last bits, far from changing the
            // rounding of G below).
            h = kPixelsPerNeper * std::log(m) - 55.0;
            colour = static_cast<float>(1.5 * m * gain);
        }
        // Ties to even (the default rounding mode); an infinite height is held
        // far outside the bitmap so the conversion stays defined.
        const auto g = static_cast<int32_t>(std::nearbyint(std::clamp(h, -1.0e6, 1.0e6)));
        // The line: the pen moves to (-1, 142 - G) for k = 0, then runs to
        // (k, 142 - G) for every bin (drawn below in one pass).
        traceRows_[k] = 142 - g;

        uint8_t r = 0, gr = 0, bl = 0;
        ValueToRGB(r, gr, bl, colour);
        const uint32_t pixel = Rgb(r, gr, bl);
        uint32_t* row = base + static_cast<size_t>(kSpectrumHeight - 1 - k) * stride;
        row[q] = pixel;
    }
    spectrumStore_.Touch();
    amplitudeTrace_[amplitudeBack_].Draw(amp, amplitudeTemplate_, amplitudePattern_, -1,
                                         traceRows_[0], traceRows_.data(), kShownBins,
                                         amp.PenColour());
}

}  // namespace echolad
