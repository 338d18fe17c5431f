// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/block_analysis.h"

#include <algorithm>
#include <cmath>

#include "capture/store.h"
#include "dsp/fft.h"
#include "dsp/frame_kernels.h"
#include "dsp/windows.h"
#include "shared_state/view_state.h"

namespace echolad {

BlockAnalysis::BlockAnalysis(const ViewArtwork& artwork)
    : dials_(artwork.Image10, artwork.ImagePH1a), clock_(artwork.ImageKvarel) {}

void BlockAnalysis::PrepareFirstShow() noexcept {
    halfToggle_ = true;
    for (int32_t c = 0; c < kChannelCount; ++c) {
        Complex* row = AccumulatorRow(c);
        std::fill(row, row + kClearedAccumulators, Complex{0.0f, 0.0f});
    }
}

void BlockAnalysis::OnBlockReady(uintptr_t /*wParam*/, intptr_t lParam,
                                 uint32_t sequence) noexcept {
    const int32_t b = static_cast<int32_t>(lParam & 0xFF);
    // Relaxed: the flag only makes the handler stop early (shared_state/view_state.h).
    if (ClosingFlag.load(std::memory_order_relaxed) == 0) {
        if (RealTime != 0) clock_.TakeReading();
        AnalyseBlock(kFrameSize, b, sequence);
    }
    // Every message gives its block back, analysed or not (paused, closing):
    // the intake never refills a block that is still held.
    ReleaseBlock(b, sequence);
}

void BlockAnalysis::AnalyseBlock(int32_t n, int32_t b, uint32_t sequence) noexcept {
    if (paused_) return;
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
        float* out = scope_.FrameSamples() + half;
        if (selected >= 1 && selected <= kChannelCount) {
            const float* src = BlockRow(selected - 1, b);
            for (int32_t i = 0; i < kBlockSamples; ++i) out[i] = src[i] * kSampleUnits;
        } else if (selected == kAllChannels) {
            // Per sample 0 + channel 1 + ... + channel 8 in that order, summed in out
            // a channel at a time (contiguous loops that vectorise), then scaled.
            std::fill(out, out + kBlockSamples, 0.0f);
            for (int32_t c = 0; c < kChannelCount; ++c) {
                const float* src = BlockRow(c, b);
                for (int32_t i = 0; i < kBlockSamples; ++i) out[i] += src[i];
            }
            for (int32_t i = 0; i < kBlockSamples; ++i) out[i] *= kSampleUnits;
        }
    }
    for (int32_t c = 0; c < kChannelCount; ++c) {
        float* src = BlockRow(c, b);
        Complex* frame = AccumulatorRow(c) + half;
        // v = s x kSampleUnits into the frame, windowed; the largest |v| into
        // the peak.
        peakLevels_[c + 1] =
            ScaleWindowPeak(src, kSampleUnits, window, kBlockSamples, frame, peakLevels_[c + 1]);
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

    // The spectrogram's column is fetched while the meters and transforms
    // run (a prefetch changes no pixel).
    spectrogram_.PrefetchColumn();
    UpdateLevelMeters();
    if (DrawPhase != 0 || selected == kAllChannels) {
        for (int32_t c = 0; c < kChannelCount; ++c) {
            FFT(AccumulatorRow(c), n, false, true, true);
        }
    } else if (selected >= 1 && selected <= kChannelCount) {
        FFT(AccumulatorRow(selected - 1), n, false, true, true);
    }
    DrawSpectrumColumn();
    if (scope) DrawScopeTrace();
    if (DrawPhase != 0) {
        UpdatePhaseViews(n);
    } else {
        HidePhaseViews();
    }
    amplitudeShown_ = true;
}

void BlockAnalysis::PresentViews() noexcept {
    // ImageSpectrum takes the spectrogram or the scope as they are now; both
    // stay untouched until the next presentation (see their headers), so no
    // pixels are copied.
    if (SpectrumMode != 0) {
        presentedSpectrum_ = true;
        spectrogram_.Present();
    } else {
        presentedSpectrum_ = false;
        scope_.Present();
    }
    ++imageSpectrumRevision_;
    // ImageSpAmp is to show what the back bitmap holds now.
    frontGraph_ = backGraph_;
    frontGraph_.id = ++graphRecipes_;
    backGraph_ = GraphRecipe{};
    lineBuffer_ = 1 - frontGraph_.lineBuffer;
}

void BlockAnalysis::ComposeStateViews() noexcept {
    dials_.Compose();
    clock_.Compose();
    if (frontGraph_.id != composedGraph_) {
        // The front recipe on the graph's back bitmap, then shown: a grid and
        // a line give the pixels of a fresh bitmap whatever it held; a line
        // without a grid (the very first frame) is drawn only by the first
        // composition, on the bitmap still black, as at every block.
        if (frontGraph_.grid) amplitude_.DrawGrid(frontGraph_.gridRate);
        if (frontGraph_.line) amplitude_.DrawLine(magnitudes_[frontGraph_.lineBuffer].data());
        amplitude_.Present();
        composedGraph_ = frontGraph_.id;
    }
    if (peaksHeld_) {
        meters_.UpdateLevelMeters(heldPeaks_);  // sets heldPeaks_ to 0.0
        peaksHeld_ = false;
    }
}

BitmapView BlockAnalysis::ImageSpectrum() const noexcept {
    BitmapView v = presentedSpectrum_ ? spectrogram_.Presented() : scope_.Presented();
    v.revision = imageSpectrumRevision_;
    return v;
}

void BlockAnalysis::DrawSpectrumGrid() noexcept {
    backGraph_.grid = true;
    backGraph_.gridRate = SampleRate;
    // The column that becomes column 1023 is not brought up to date here: the
    // second half of this frame writes all of it (DrawSpectrumColumn) before
    // any presentation can show it.
    spectrogram_.Scroll();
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
    // M(k): |re| + |im| of bin k, the largest over the channels shown; 0
    // without a channel. A channel at a time over all bins (loops that
    // vectorise); a later channel replaces only when strictly greater.
    auto magnitude = [](const Complex z) {
        return std::fabs(static_cast<double>(z.re)) + std::fabs(static_cast<double>(z.im));
    };
    double* m = magnitudes_[lineBuffer_].data();
    if (channels == 0) std::fill(m, m + kShownBins, 0.0);
    for (int32_t c = 0; c < channels; ++c) {
        const Complex* row = rows[c];
        if (c == 0) {
            for (int32_t k = 0; k < kShownBins; ++k) m[k] = magnitude(row[k]);
        } else {
            for (int32_t k = 0; k < kShownBins; ++k) {
                const double v = magnitude(row[k]);
                m[k] = v > m[k] ? v : m[k];
            }
        }
    }
    spectrogram_.DrawColumn(m, Gain);
    backGraph_.line = true;
    backGraph_.lineBuffer = lineBuffer_;
}

void BlockAnalysis::UpdateLevelMeters() noexcept {
    // The frame's peaks are held, the largest of each channel, until the
    // meters are set (ComposeStateViews); the frame's own start again at 0.
    for (int32_t c = 1; c <= kChannelCount; ++c) {
        if (peakLevels_[c] > heldPeaks_[c]) heldPeaks_[c] = peakLevels_[c];
        peakLevels_[c] = 0.0f;
    }
    peaksHeld_ = true;
}

void BlockAnalysis::UpdatePhaseViews(int32_t n) noexcept {
    dials_.TakeReadings(n);
    for (int32_t i = 0; i < kChannelCount; ++i) phaseViewShown_[i] = dials_.Shown(i);
}

}  // namespace echolad
