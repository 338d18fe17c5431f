// SPDX-License-Identifier: GPL-3.0-or-later
// Forward transform with reordering, ours beside FFTW3f (plans made with FFTW_MEASURE and
// FFTW_ESTIMATE) and KissFFT, in one run; then a table of ratios to FFTW_MEASURE.
// Every transform runs in place (KissFFT out of place, its own fast path) on one buffer,
// repeatedly; planning and allocation stay outside the timed loop.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "bench/fft_ratio_reporter.h"
#include "dsp/fft.h"

namespace {

using echolad::Complex;
using echolad::FftIsa;

constexpr int kSizes[] = {64, 256, 1024, 4096, 16384, 65536};

void FillRandom(float* values, int count) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < count; ++i) values[i] = dist(gen);
}

// One 64-byte aligned buffer of n complex values per benchmark run.
struct Buffer {
    explicit Buffer(int n)
        : data(static_cast<Complex*>(fftwf_malloc(sizeof(Complex) * static_cast<size_t>(n)))) {
        FillRandom(&data[0].re, 2 * n);
    }
    ~Buffer() { fftwf_free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Complex* data;
};

void Ours(benchmark::State& state, FftIsa isa) {
    const int n = static_cast<int>(state.range(0));
    Buffer buffer(n);
    for (auto _ : state) {
        echolad::FftWithIsa(isa, buffer.data, n, false, true, true);
        benchmark::DoNotOptimize(buffer.data);
        benchmark::ClobberMemory();
    }
}

// Plans and their buffers, kept for the whole run: FFTW_ESTIMATE plans are all made at
// start, before any FFTW_MEASURE planning could leave wisdom that they would reuse.
struct FftwPlan {
    fftwf_plan plan = nullptr;
    Complex* data = nullptr;
};
std::map<std::pair<int, unsigned>, FftwPlan> gPlans;

FftwPlan& PlanFor(int n, unsigned flags) {
    FftwPlan& p = gPlans[{n, flags}];
    if (p.plan == nullptr) {
        p.data = static_cast<Complex*>(fftwf_malloc(sizeof(Complex) * static_cast<size_t>(n)));
        auto* io = reinterpret_cast<fftwf_complex*>(p.data);
        // FFTW_BACKWARD is the positive exponent, as our forward transform.
        p.plan = fftwf_plan_dft_1d(n, io, io, FFTW_BACKWARD, flags);
        FillRandom(&p.data[0].re, 2 * n);
    }
    return p;
}

void Fftw(benchmark::State& state, unsigned flags) {
    const int n = static_cast<int>(state.range(0));
    FftwPlan& p = PlanFor(n, flags);
    for (auto _ : state) {
        fftwf_execute(p.plan);
        benchmark::DoNotOptimize(p.data);
        benchmark::ClobberMemory();
    }
}

void Kiss(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    kiss_fft_cfg cfg = kiss_fft_alloc(n, 1, nullptr, nullptr);  // inverse: positive exponent
    Buffer in(n), out(n);
    for (auto _ : state) {
        kiss_fft(cfg, reinterpret_cast<kiss_fft_cpx*>(in.data),
                 reinterpret_cast<kiss_fft_cpx*>(out.data));
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    kiss_fft_free(cfg);
}

struct Column {
    const char* label;
    std::string name;  // benchmark name prefix
};

}  // namespace

int main(int argc, char** argv) {
    for (int n : kSizes) PlanFor(n, FFTW_ESTIMATE);

    const std::string best = std::string("ours_") + echolad::FftIsaName(echolad::FftActiveIsa());
    std::vector<Column> columns = {{"ours", best}};
    for (FftIsa isa : {FftIsa::kSse2, FftIsa::kScalar}) {
        if (isa != echolad::FftActiveIsa()) {
            columns.push_back(
                {echolad::FftIsaName(isa), std::string("ours_") + echolad::FftIsaName(isa)});
        }
    }
    columns.push_back({"fftw_measure", "fftwf_measure"});
    columns.push_back({"fftw_estimate", "fftwf_estimate"});
    columns.push_back({"kissfft", "kissfft"});

    for (int n : kSizes) {
        for (const Column& c : columns) {
            const std::string& name = c.name;  // the argument adds "/n"
            benchmark::internal::Benchmark* b = nullptr;
            if (c.name.rfind("ours_", 0) == 0) {
                FftIsa isa = echolad::FftActiveIsa();
                for (FftIsa i : {FftIsa::kScalar, FftIsa::kSse2, FftIsa::kAvx2}) {
                    if (c.name == std::string("ours_") + echolad::FftIsaName(i)) isa = i;
                }
                b = benchmark::RegisterBenchmark(name.c_str(), Ours, isa);
            } else if (c.name == "fftwf_measure") {
                b = benchmark::RegisterBenchmark(name.c_str(), Fftw, FFTW_MEASURE);
            } else if (c.name == "fftwf_estimate") {
                b = benchmark::RegisterBenchmark(name.c_str(), Fftw, FFTW_ESTIMATE);
            } else {
                b = benchmark::RegisterBenchmark(name.c_str(), Kiss);
            }
            b->Arg(n)->Unit(benchmark::kNanosecond);
        }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    echolad::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Table: time per transform and its ratio to FFTW_MEASURE (below 1: faster).
    std::printf("\nForward transform with reordering, ns per call (ratio to FFTW_MEASURE)\n");
    std::printf("%7s", "n");
    for (const Column& c : columns) std::printf(" %22s", c.label);
    std::printf("\n");
    for (int n : kSizes) {
        const double measure = reporter.Nanoseconds("fftwf_measure/" + std::to_string(n));
        std::printf("%7d", n);
        for (const Column& c : columns) {
            const double t = reporter.Nanoseconds(c.name + "/" + std::to_string(n));
            if (t < 0) {
                std::printf(" %22s", "-");
            } else if (measure > 0) {
                std::printf(" %13.1f (%5.2fx)", t, t / measure);
            } else {
                std::printf(" %22.1f", t);
            }
        }
        std::printf("\n");
    }
    for (auto& [key, p] : gPlans) {
        fftwf_destroy_plan(p.plan);
        fftwf_free(p.data);
    }
    benchmark::Shutdown();
    return 0;
}
