// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one complete frame (two blocks of 512 samples on eight channels)
// through the block analysis with every view on, against the eight 1024-point
// transforms it contains. At 192 kHz there are 187.5 frames per second, so
// 50 us per frame is under 1 % of one core.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "capture/store.h"
#include "display/block_analysis.h"
#include "dsp/fft.h"
#include "dsp/interpolator.h"
#include "dsp/windows.h"
#include "shared_state/view_state.h"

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
                    // -8 dBFS tones, noise 40 dB lower
                    samples[(b * 8 + c) * 512 + i] = static_cast<float>(
                        0.4 * std::sin(2 * kPi * (500.0 + 700.0 * c) * t / 48000.0 + c) + noise);
                }
    }
};

struct Setup {
    Bitmap dial{kPhaseSize, kPhaseSize, Rgb(20, 20, 20)};
    Bitmap lamp{9, 9, Rgb(255, 160, 0)};
    Bitmap clock{kClockSize, kClockSize, Rgb(0, 0, 70)};
    BlockAnalysis analysis{ViewArtwork{&dial, &lamp, &clock}};
    Signal signal;
    uint32_t pass = 0;
    int32_t source = 0;

    Setup(bool scope, uint8_t selected) {
        ResetCaptureStore();
        ResetViewState();
        SampleRate = 48000;
        Gain = 1.0f;
        SelectedChannel = selected;
        DrawPhase = 1;
        RealTime = 1;
        SpectrumMode = scope ? 0 : 1;
        ScopeMas = 12;
        FillAnalysisWindow(WindowFunction::Hann, AnalysisWindow.data());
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

// DrawPhase on: all eight channels are transformed whatever is selected.
void FrameAllViews(benchmark::State& state, bool scope, uint8_t selected) {
    Setup s(scope, selected);
    for (auto _ : state) {
        s.Block();                       // first half: intake, presentation, grids
        s.Block();                       // second half: meters, eight transforms, the readings
        s.analysis.ComposeStateViews();  // a present per frame: dials, graph, clock, meters
        benchmark::ClobberMemory();
    }
}

// The same frame with the caches emptied before it, as the live program meets
// it (47 frames a second, other work in between): a buffer of Arg MiB is
// written between frames, untimed. 8 MiB empties this core's caches and
// leaves most of the shared last level; 64 MiB empties that too.
void FrameAllViewsCold(benchmark::State& state, bool scope, uint8_t selected) {
    Setup s(scope, selected);
    std::vector<uint8_t> junk(static_cast<size_t>(state.range(0)) << 20);
    uint8_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (size_t i = 0; i < junk.size(); i += 64) junk[i] = round;
        benchmark::DoNotOptimize(junk.data());
        state.ResumeTiming();
        s.Block();
        s.Block();
        s.analysis.ComposeStateViews();
        benchmark::ClobberMemory();
    }
}
void BM_Frame_Spectrum_Channel1_Cold(benchmark::State& state) {
    FrameAllViewsCold(state, false, 1);
}
void BM_Frame_Scope_Channel1_Cold(benchmark::State& state) {
    FrameAllViewsCold(state, true, 1);
}

// Spectrum view, channel 1 selected (spectrogram, amplitude graph, dials,
// meters, clock).
void BM_Frame_Spectrum_Channel1(benchmark::State& state) {
    FrameAllViews(state, false, 1);
}
// The same with all channels: the spectrum is the largest of eight per bin.
void BM_Frame_Spectrum_AllChannels(benchmark::State& state) {
    FrameAllViews(state, false, kAllChannels);
}
// Scope view magnified 1:3 (ScopeMas 12) of channel 1, with everything else.
void BM_Frame_Scope_Channel1(benchmark::State& state) {
    FrameAllViews(state, true, 1);
}
// Scope of the sum of all eight channels: a trace overdriven to the edges,
// the most pixels a trace can draw.
void BM_Frame_Scope_AllChannels(benchmark::State& state) {
    FrameAllViews(state, true, kAllChannels);
}

// Stages alone, each on a view of its own, over the state a few frames of the
// analysis left (transformed accumulators, scope samples).
void BM_Stage_SpectrumGridAndColumn(benchmark::State& state) {
    Setup s(false, kAllChannels);
    SpectrogramView spectrogram;
    AmplitudeGraph graph;
    std::vector<double> magnitudes(kShownBins);
    for (auto _ : state) {
        spectrogram.Present();
        graph.Present();
        graph.DrawGrid(48000);
        spectrogram.Scroll();
        for (int32_t k = 0; k < kShownBins; ++k) {
            double m = 0.0;
            for (int32_t c = 0; c < 8; ++c) {
                const Complex z = AccumulatorRow(c)[k];
                const double v = std::fabs(double{z.re}) + std::fabs(double{z.im});
                if (c == 0 || v > m) m = v;
            }
            magnitudes[k] = m;
        }
        spectrogram.DrawColumn(magnitudes.data(), 1.0);
        graph.DrawLine(magnitudes.data());
        benchmark::ClobberMemory();
    }
}
void BM_Stage_PhaseViews(benchmark::State& state) {
    Setup s(false, kAllChannels);
    PhaseDials dials(&s.dial, &s.lamp);
    for (auto _ : state) {
        dials.UpdatePhaseViews(1024);
        benchmark::ClobberMemory();
    }
}
// A copy of the analysis's scope samples in a view of its own.
struct ScopeStage {
    Setup s{true, 1};
    ScopeView scope;
    ScopeStage() {
        std::memcpy(scope.FrameSamples(), s.analysis.Scope().ScopeSamples().data() + 512,
                    1024 * sizeof(float));
    }
};
void BM_Stage_ScopeGridAndTrace(benchmark::State& state) {
    ScopeStage st;
    for (auto _ : state) {
        st.scope.Present();
        st.scope.DrawScopeGrid();
        st.scope.DrawScopeTrace();
        benchmark::ClobberMemory();
    }
}
void BM_Stage_ScopeResampleOnly(benchmark::State& state) {
    ScopeStage st;
    std::vector<float> out(2049);
    for (auto _ : state) {
        SincResample(st.scope.ScopeSamples().data() + 512 + 427, out.data(), 341, 1536, 16, 5,
                     nullptr);
        benchmark::ClobberMemory();
    }
}
// What the scope view now runs for the same magnification: the plan (made once, outside
// the timed loop) over the 1024 outputs the trace shows.
void BM_Stage_ScopeResamplePlanned(benchmark::State& state) {
    ScopeStage st;
    std::vector<float> out(2049);
    SincPlan plan(1024, 1024, 16);
    plan.Prepare(341, 1536, 16, 5, 256, 1024);
    for (auto _ : state) {
        plan.Run(st.scope.ScopeSamples().data() + 512 + 427, out.data(), nullptr);
        benchmark::ClobberMemory();
    }
}
void BM_Stage_SyncClock(benchmark::State& state) {
    Setup s(false, 1);
    SyncClock clock(&s.clock);
    for (auto _ : state) {
        AsioTickCounter.store((AsioTickCounter.load() + 1024) % AsioTickModulus);
        clock.DrawSyncClock();
        benchmark::ClobberMemory();
    }
}
void BM_Stage_LevelMeters(benchmark::State& state) {
    LevelMeters meters;
    std::array<float, 9> peaks{};
    float level = 100.0f;
    for (auto _ : state) {
        for (int32_t c = 1; c <= 8; ++c) peaks[c] = level * c;
        level = level > 30000.0f ? 100.0f : level * 1.5f;
        meters.UpdateLevelMeters(peaks);
        benchmark::ClobberMemory();
    }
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
BENCHMARK(BM_Frame_Spectrum_Channel1);
BENCHMARK(BM_Frame_Spectrum_AllChannels);
BENCHMARK(BM_Frame_Scope_Channel1);
BENCHMARK(BM_Frame_Scope_AllChannels);
// A fixed count: the untimed emptying costs milliseconds per frame.
BENCHMARK(BM_Frame_Spectrum_Channel1_Cold)->Arg(8)->Arg(64)->Iterations(300);
BENCHMARK(BM_Frame_Scope_Channel1_Cold)->Arg(8)->Arg(64)->Iterations(300);
BENCHMARK(BM_Stage_SpectrumGridAndColumn);
BENCHMARK(BM_Stage_PhaseViews);
BENCHMARK(BM_Stage_ScopeGridAndTrace);
BENCHMARK(BM_Stage_ScopeResampleOnly);
BENCHMARK(BM_Stage_ScopeResamplePlanned);
BENCHMARK(BM_Stage_SyncClock);
BENCHMARK(BM_Stage_LevelMeters);

}  // namespace
}  // namespace echolad

BENCHMARK_MAIN();
