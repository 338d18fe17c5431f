// SPDX-License-Identifier: GPL-3.0-or-later
// The drivers' real-time work per period, each beside its plain form:
//   CaptureFifo::Write of eight 512-frame buffers, as the WAV-file driver's
//   reader thread hands them to its delivery thread (reference: eight memcpy
//   into one flat block);
//   FloatsToInt32Samples of 512 frames x 8 channels, what the JACK driver's
//   process thread converts per period (reference: lrint without the NaN
//   check and clamping).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "drivers/common/capture_fifo.h"
#include "drivers/common/float_to_driver_samples.h"
#include "shared_state/channel_count.h"

namespace {

constexpr int kChannels = echolad::kChannelCount;

std::vector<std::vector<float>> Ports(uint32_t frames) {
    std::vector<std::vector<float>> ports(kChannels, std::vector<float>(frames));
    for (int c = 0; c < kChannels; ++c)
        for (uint32_t i = 0; i < frames; ++i) ports[c][i] = std::sin(0.001f * i * (c + 1));
    return ports;
}

void BM_ProcessCopy_CaptureFifo(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    const auto ports = Ports(frames);
    const float* rows[kChannels];
    for (int c = 0; c < kChannels; ++c) rows[c] = ports[c].data();
    echolad::CaptureFifo fifo(kChannels, 131072);
    uint32_t frameTime = 0;
    for (auto _ : state) {
        if (!fifo.HasRoom(frames)) fifo.Discard();  // the consumer's part, outside the copy's cost
        fifo.Write(rows, frames, echolad::CycleStamp{0, frameTime, 0});
        frameTime += frames;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChannels * frames * 4);
}

void BM_ProcessCopy_Memcpy(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    const auto ports = Ports(frames);
    std::vector<float> block(131072 * kChannels);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + kChannels * frames > block.size()) at = 0;
        for (int c = 0; c < kChannels; ++c) {
            std::memcpy(&block[at], ports[c].data(), frames * sizeof(float));
            at += frames;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChannels * frames * 4);
}

void BM_Convert_FloatsToInt32Samples(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    const auto ports = Ports(frames);
    std::vector<int32_t> out(frames);
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c)
            echolad::FloatsToInt32Samples(ports[c].data(), out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChannels * frames);
}

void BM_Convert_PlainLrint(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    const auto ports = Ports(frames);
    std::vector<int32_t> out(frames);
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                out[i] = static_cast<int32_t>(
                    std::lrint(static_cast<double>(ports[c][i]) * 2147483647.0));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChannels * frames);
}

BENCHMARK(BM_ProcessCopy_CaptureFifo)->Arg(128)->Arg(512)->Arg(2048);
BENCHMARK(BM_ProcessCopy_Memcpy)->Arg(128)->Arg(512)->Arg(2048);
BENCHMARK(BM_Convert_FloatsToInt32Samples)->Arg(512);
BENCHMARK(BM_Convert_PlainLrint)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
