// SPDX-License-Identifier: GPL-3.0-or-later
// The scope view's resampling call (1536 outputs, HalfWidth 16, Hann) for input lengths
// 51 to 1024: SincResample (no sine per tap) beside the direct evaluation (one sine per
// tap) and a SincPlan run over all 1536 outputs (plan made outside the timed loop) in one
// run, then the speed-up table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/fft_ratio_reporter.h"
#include "dsp/interpolator.h"

namespace {

constexpr int kInputLengths[] = {51, 128, 256, 512, 1024};
constexpr int kOutputLen = 1536;

template <bool kFast>
void Resample(benchmark::State& state) {
    const int in_len = static_cast<int>(state.range(0));
    std::vector<float> in(static_cast<size_t>(in_len)), out(kOutputLen);
    std::mt19937 gen(2);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& x : in) x = dist(gen);
    for (auto _ : state) {
        (kFast ? echolad::SincResample : echolad::SincResampleDirect)(in.data(), out.data(), in_len,
                                                                      kOutputLen, 16, 5, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void Planned(benchmark::State& state) {
    const int in_len = static_cast<int>(state.range(0));
    std::vector<float> in(static_cast<size_t>(in_len)), out(kOutputLen);
    std::mt19937 gen(2);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& x : in) x = dist(gen);
    echolad::SincPlan plan(1024, kOutputLen, 16);
    if (!plan.Prepare(in_len, kOutputLen, 16, 5, 0, kOutputLen)) {
        state.SkipWithError("plan refused");
        return;
    }
    for (auto _ : state) {
        plan.Run(in.data(), out.data(), nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int len : kInputLengths) {
        benchmark::RegisterBenchmark("sinc_fast", Resample<true>)
            ->Arg(len)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("sinc_direct", Resample<false>)
            ->Arg(len)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("sinc_planned", Planned)
            ->Arg(len)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    echolad::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nScope resampling (1536 outputs, HalfWidth 16, Hann), us per call\n");
    std::printf("%8s %12s %12s %9s %12s\n", "InputLen", "fast", "direct", "speed-up", "planned");
    for (int len : kInputLengths) {
        const double fast = reporter.Nanoseconds("sinc_fast/" + std::to_string(len));
        const double direct = reporter.Nanoseconds("sinc_direct/" + std::to_string(len));
        const double planned = reporter.Nanoseconds("sinc_planned/" + std::to_string(len));
        if (fast < 0 || direct < 0) continue;
        std::printf("%8d %12.1f %12.1f %8.1fx %12.1f\n", len, fast / 1e3, direct / 1e3,
                    direct / fast, planned / 1e3);
    }
    benchmark::Shutdown();
    return 0;
}
