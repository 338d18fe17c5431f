#include "display/block_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/state/view_state.h"
#include "capture/store.h"
#include "display/fixed_text.h"
#include "dsp/fft.h"
#include "dsp/frame_kernels.h"
#include "dsp/windows.h"

namespace echolad {

namespace {

Bitmap BlackOf(int32_t w, int32_t h) {
    return Bitmap(w, h, kBlack);
}

}  // namespace

BlockAnalysis::BlockAnalysis(FormModel& form, const ViewArtwork& artwork)
    : form_(form),
      artwork_(artwork),
      blankDial_(BlackOf(kPhaseSize, kPhaseSize)),
      blankLamp_(BlackOf(9, 9)),
      blankClock_(BlackOf(kClockSize, kClockSize)),
      spectrumStore_(kStoreWidth, kSpectrumHeight, kBlack),
      scope_{Bitmap(kSpectrumWidth, kSpectrumHeight), Bitmap(kSpectrumWidth, kSpectrumHeight)},
      scopeTemplate_(kSpectrumWidth, kSpectrumHeight),
      amplitude_{Bitmap(kAmplitudeWidth, kAmplitudeHeight),
                 Bitmap(kAmplitudeWidth, kAmplitudeHeight)},
      amplitudeTemplate_(kAmplitudeWidth, kAmplitudeHeight),
      clockFace_(kClockSize, kClockSize) {
    Font::Get(FontFace::SmallFonts7);  // loaded now, not in the first frame
    if (artwork_.Image10 == nullptr) artwork_.Image10 = &blankDial_;
    if (artwork_.ImagePH1a == nullptr) artwork_.ImagePH1a = &blankLamp_;
    if (artwork_.ImageKvarel == nullptr) artwork_.ImageKvarel = &blankClock_;
    for (auto& box : paintBox_) box.SetSize(kPhaseSize, kPhaseSize);
    for (auto& led : leds_) {
        led.ConfigureAsLevelMeter();
        led.PaintBuffer();
    }
    // The scope's grid never changes: draw it once as the template that each
    // DrawScopeGrid restores.
    Bitmap& t = scopeTemplate_;
    GridPattern& g = scopePattern_;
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
    // stage restores each from its template in full.
    for (auto& trace : scopeTrace_) trace.Invalidate();
    for (auto& trace : amplitudeTrace_) trace.Invalidate();
}

void BlockAnalysis::PrepareFirstShow() noexcept {
    halfToggle_ = true;
    for (int32_t c = 0; c < kChannelCount; ++c) {
        Complex* row = AccumulatorRow(c);
        std::fill(row, row + 1025, Complex{0.0f, 0.0f});
    }
}

void BlockAnalysis::OnBlockReady(uintptr_t /*wParam*/, intptr_t lParam,
                                 uint32_t sequence) noexcept {
    const int32_t b = static_cast<int32_t>(lParam & 0xFF);
    // Relaxed: ClosingFlag is a lone flag (see app/state/view_state.h).
    if (ClosingFlag.load(std::memory_order_relaxed) == 0) {
        if (RealTime != 0) DrawSyncClock();
        AnalyseBlock(kFrameSize, b, sequence);
    }
    // Every message gives its block back, analysed or not (paused, closing):
    // the intake never refills a block that is still held.
    ReleaseBlock(b, sequence);
}

void BlockAnalysis::AnalyseBlock(int32_t n, int32_t b, uint32_t sequence) noexcept {
    if (form_.sbPause.down) return;
    // The low byte of lParam is 0..255; only 0..7 name a block.
    if (b < 0 || b >= kBlockCount) return;
    // Acquire: pairs with the intake's release store of the stamp, so the
    // samples it wrote are visible below. A newer stamp means the block was
    // refilled after this message was posted: its samples belong to a later
    // message, so this one is skipped.
    if (BlockPass[b].load(std::memory_order_acquire) != sequence) {
        ++staleBlocks_;
        return;
    }

    halfToggle_ = !halfToggle_;
    const int32_t h = halfToggle_ ? 0 : 1;
    const int32_t half = h * kBlockSamples;
    const float* window = AnalysisWindow.data() + half;
    const bool scope = SpectrumMode == 0;
    // Relaxed: a lone setting written on the GUI thread (this thread).
    const uint8_t selected = SelectedChannel.load(std::memory_order_relaxed);

    // Sample intake. Channel by channel: each channel's peak and frame depend
    // only on its own samples, so this order gives the same results as the
    // sample-major order while every loop runs over contiguous memory.
    if (scope) {
        float* out = scopeSamples_.data() + kBlockSamples + half;
        if (selected >= 1 && selected <= kChannelCount) {
            const float* src = BlockRow(selected - 1, b);
            for (int32_t i = 0; i < kBlockSamples; ++i) out[i] = src[i] * 32767.0f;
        } else if (selected == kAllChannels) {
            // Per sample 0 + channel 1 + ... + channel 8 in that order, summed in out
            // a channel at a time (contiguous loops that vectorise), then scaled.
            std::fill(out, out + kBlockSamples, 0.0f);
            for (int32_t c = 0; c < kChannelCount; ++c) {
                const float* src = BlockRow(c, b);
                for (int32_t i = 0; i < kBlockSamples; ++i) out[i] += src[i];
            }
            for (int32_t i = 0; i < kBlockSamples; ++i) out[i] *= 32767.0f;
        }
    }
    for (int32_t c = 0; c < kChannelCount; ++c) {
        float* src = BlockRow(c, b);
        Complex* frame = AccumulatorRow(c) + half;
        // v = s x 32767 into the frame, windowed; the largest |v| into the peak.
        peakLevels_[c + 1] =
            ScaleWindowPeak(src, 32767.0f, window, kBlockSamples, frame, peakLevels_[c + 1]);
        std::fill(src, src + kBlockSamples, 0.0f);
    }
    // Release: the clearing above happens-before the intake's next fill of
    // this block (it loads BlockConsumed[b] with acquire before writing).
    BlockConsumed[b].store(sequence, std::memory_order_release);

    if (h == 0) {
        PresentViews();
        DrawSpectrumGrid();
        if (scope) DrawScopeGrid();
        return;
    }

    UpdateLevelMeters();
    if (DrawPhase != 0 || selected == kAllChannels) {
        for (int32_t c = 0; c < ChannelCount; ++c) FFT(AccumulatorRow(c), n, false, true, true);
    } else if (selected >= 1 && selected <= ChannelCount) {
        FFT(AccumulatorRow(selected - 1), n, false, true, true);
    }
    DrawSpectrumColumn();
    if (scope) DrawScopeTrace();
    if (DrawPhase != 0) {
        UpdatePhaseViews(n);
    } else {
        for (auto& box : form_.PaintBox) {
            if (box.visible) box.visible = false;
        }
    }
    if (!form_.ImageSpAmp.visible) form_.ImageSpAmp.visible = true;
}

void BlockAnalysis::PresentViews() noexcept {
    // ImageSpectrum takes the spectrogram or the scope as they are now; both
    // stay untouched until the next presentation (see the storage notes in
    // the header), so no pixels are copied.
    // A grid stage not yet carried out (no trace followed it) is done before
    // the bitmap is shown.
    if (SpectrumMode != 0) {
        presentedSpectrum_ = true;
        presentedStart_ = spectrumStart_;
    } else {
        presentedSpectrum_ = false;
        scopeTrace_[scopeBack_].Flush(scope_[scopeBack_], scopeTemplate_, scopePattern_);
        scopeBack_ = 1 - scopeBack_;
    }
    ++imageSpectrumRevision_;
    if (amplitudeTemplateRate_ >= 0) {
        amplitudeTrace_[amplitudeBack_].Flush(amplitude_[amplitudeBack_], amplitudeTemplate_,
                                              amplitudePattern_);
    }
    amplitudeBack_ = 1 - amplitudeBack_;
    ++imageSpAmpRevision_;
}

BitmapView BlockAnalysis::ImageSpectrum() const noexcept {
    BitmapView v = presentedSpectrum_
                       ? spectrumStore_.View({presentedStart_, 0, presentedStart_ + kSpectrumWidth,
                                              kSpectrumHeight})
                       : scope_[1 - scopeBack_].View();
    v.revision = imageSpectrumRevision_;
    return v;
}

BitmapView BlockAnalysis::ImageSpAmp() const noexcept {
    BitmapView v = amplitude_[1 - amplitudeBack_].View();
    v.revision = imageSpAmpRevision_;
    return v;
}

BitmapView BlockAnalysis::SpectrumBitmap() const noexcept {
    return spectrumStore_.View(
        {spectrumStart_, 0, spectrumStart_ + kSpectrumWidth, kSpectrumHeight});
}

const Bitmap& BlockAnalysis::ScopeBitmap() noexcept {
    scopeTrace_[scopeBack_].Flush(scope_[scopeBack_], scopeTemplate_, scopePattern_);
    return scope_[scopeBack_];
}

const Bitmap& BlockAnalysis::AmplitudeBitmap() noexcept {
    amplitudeTrace_[amplitudeBack_].Flush(amplitude_[amplitudeBack_], amplitudeTemplate_,
                                          amplitudePattern_);
    return amplitude_[amplitudeBack_];
}

// ---------------------------------------------------------------- level meters

void BlockAnalysis::UpdateLevelMeters() noexcept {
    for (int32_t c = 1; c <= kChannelCount; ++c) {
        const float peak = peakLevels_[c];
        int32_t position = 0;
        if (peak > 0.0f) position = static_cast<int32_t>(std::trunc(20.0 * std::log10(peak)));
        leds_[c - 1].SetPosition(position);
    }
    for (int32_t c = 1; c <= kChannelCount; ++c) {
        const float peak = peakLevels_[c];
        const long double level =
            peak > 0.0f ? 20.0L * std::log10(static_cast<long double>(peak)) : 0.0L;
        char text[48];
        text[0] = '-';
        FormatOneDecimal(90.31L - level, text + 1);
        form_.LabelA[c - 1].caption.assign(text);  // short: inline storage, no allocation
    }
    for (int32_t c = 1; c <= kChannelCount; ++c) peakLevels_[c] = 0.0f;
}

}  // namespace echolad
