// Cost of one complete frame (two blocks of 512 samples on eight channels)
// through the block analysis with every view on, against the eight 1024-point
// transforms it contains. At 192 kHz there are 187.5 frames per second, so
// 50 us per frame is under 1 % of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/form/form_model.h"
#include "app/state/view_state.h"
#include "capture/store.h"
#include "display/block_analysis.h"
#include "dsp/fft.h"
#include "dsp/windows.h"

namespace echolad {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Eight channels of tones and noise, 16 blocks long, copied into the block
// slots the way the intake fills them.
struct Signal {
    std::vector<float> samples;  // [block][channel][512]
    Signal() : samples(16 * 8 * 512) {
        uint32_t seed = 1;
        for (int32_t b = 0; b < 16; ++b)
            for (int32_t c = 0; c < 8; ++c)
                for (int32_t i = 0; i < 512; ++i) {
                    const double t = b * 512 + i;
                    seed = seed * 1664525u + 1013904223u;
                    const double noise = ((seed >> 9) / 8388608.0 - 0.5) * 0.01;
                    samples[(b * 8 + c) * 512 + i] = static_cast<float>(
                        0.4 * std::sin(2 * kPi * (500.0 + 700.0 * c) * t / 48000.0 + c) + noise);
                }
    }
};

struct Setup {
    FormModel form;
    Bitmap dial{kPhaseSize, kPhaseSize, Rgb(20, 20, 20)};
    Bitmap lamp{9, 9, Rgb(255, 160, 0)};
    Bitmap clock{kClockSize, kClockSize, Rgb(0, 0, 70)};
    BlockAnalysis analysis{form, ViewArtwork{&dial, &lamp, &clock}};
    Signal signal;
    uint32_t pass = 0;
    int32_t source = 0;

    Setup(bool scope) {
        ResetCaptureStore();
        ResetViewState();
        SampleRate = 48000;
        Gain = 1.0f;
        SelectedChannel = kAllChannels;
        DrawPhase = 1;
        RealTime = 1;
        SpectrumMode = scope ? 0 : 1;
        ScopeMas = 12;
        FillAnalysisWindow(5, AnalysisWindow.data());
        analysis.PrepareFirstShow();
        for (int32_t i = 0; i < 8; ++i) Block();  // warm: fonts, templates
    }
    void Block() {
        const int32_t b = static_cast<int32_t>(pass % kBlockCount);
        for (int32_t c = 0; c < 8; ++c)
            std::memcpy(BlockRow(c, b), &signal.samples[(source * 8 + c) * 512], 512 * 4);
        source = (source + 1) % 16;
        ++pass;
        BlockPass[b].store(pass, std::memory_order_release);
        analysis.OnBlockReady(0, b, pass);
    }
};

void FrameAllViews(benchmark::State& state, bool scope) {
    Setup s(scope);
    for (auto _ : state) {
        s.Block();  // first half: intake, presentation, grids
        s.Block();  // second half: meters, eight transforms, every view
        benchmark::ClobberMemory();
    }
    state.counters["frames_per_s_at_192k"] = 192000.0 / 1024.0;
    state.counters["core_share_at_192k_%"] = benchmark::Counter(
        192000.0 / 1024.0 * 100.0,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Frame_AllViews_Scope(benchmark::State& state) {
    FrameAllViews(state, true);
}
void BM_Frame_AllViews_Spectrum(benchmark::State& state) {
    FrameAllViews(state, false);
}

// The reference: the eight forward transforms of one frame, nothing else.
void BM_EightTransforms(benchmark::State& state) {
    Signal signal;
    std::vector<Complex> frames(8 * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t c = 0; c < 8; ++c)
            for (int32_t i = 0; i < 1024; ++i)
                frames[c * 1024 + i] = {signal.samples[c * 512 + (i % 512)] * 32767.0f, 0.0f};
        state.ResumeTiming();
        for (int32_t c = 0; c < 8; ++c) FFT(&frames[c * 1024], 1024, false, true, true);
        benchmark::ClobberMemory();
    }
}

// The copy of the block data into the slots (done by the intake, not the
// analysis), included in the frame figures above.
void BM_BlockRefill(benchmark::State& state) {
    Signal signal;
    for (auto _ : state) {
        for (int32_t b = 0; b < 2; ++b)
            for (int32_t c = 0; c < 8; ++c)
                std::memcpy(BlockRow(c, b), &signal.samples[(b * 8 + c) * 512], 512 * 4);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_EightTransforms);
BENCHMARK(BM_BlockRefill);
BENCHMARK(BM_Frame_AllViews_Spectrum);
BENCHMARK(BM_Frame_AllViews_Scope);

}  // namespace
}  // namespace echolad

BENCHMARK_MAIN();
