// SPDX-License-Identifier: GPL-3.0-or-later
// The two calls the driver thread makes into the spine, each beside the
// simple form it replaces: posting a message (against a mutex-guarded deque)
// and appending a block to a recording (against writing it to the file
// directly, as an append without the ring would). "p99_ns" and "max_ns" are
// the tail of single calls, which is what a real-time thread cares about (the
// benchmark thread is not real-time, so max_ns also holds its preemptions).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_queue.h"
#include "recording/wav_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Nanoseconds(Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Single-call times, kept to report the tail: p99 and the slowest call.
class Latencies {
  public:
    Latencies() { samples_.reserve(1 << 20); }
    void Add(double ns) {
        if (samples_.size() < samples_.capacity()) samples_.push_back(ns);
    }
    void Report(benchmark::State& state) {
        if (samples_.empty()) return;
        std::sort(samples_.begin(), samples_.end());
        state.counters["p99_ns"] = samples_[samples_.size() * 99 / 100];
        state.counters["max_ns"] = samples_.back();
    }

  private:
    std::vector<double> samples_;
};

void BM_Post_ours(benchmark::State& state) {
    echolad::MessageQueue queue(4096);
    echolad::PostedMessage m;
    Latencies latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        queue.Post(0x0A75, 1, 2, 3);
        latencies.Add(Nanoseconds(Clock::now() - start));
        queue.Take(m);
        queue.ClearWake();
        benchmark::DoNotOptimize(m);
    }
    latencies.Report(state);
}
BENCHMARK(BM_Post_ours);

// The simple form with the same wake-up (an eventfd the GUI loop watches).
void BM_Post_reference_mutex_deque(benchmark::State& state) {
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    uint64_t counter = 1;
    std::mutex mutex;
    std::deque<echolad::PostedMessage> queue;
    echolad::PostedMessage m;
    Latencies latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            std::lock_guard lock(mutex);
            queue.push_back({0x0A75, 1, 2, 3});
        }
        benchmark::DoNotOptimize(::write(wakeFd, &counter, sizeof counter));
        latencies.Add(Nanoseconds(Clock::now() - start));
        {
            std::lock_guard lock(mutex);
            m = queue.front();
            queue.pop_front();
        }
        benchmark::DoNotOptimize(::read(wakeFd, &counter, sizeof counter));
        counter = 1;
        benchmark::DoNotOptimize(m);
    }
    ::close(wakeFd);
    latencies.Report(state);
}
BENCHMARK(BM_Post_reference_mutex_deque);

// Bursts of 64 posts per drain, as when the GUI thread is busy for a while:
// ours wakes once per burst, the simple form once per post.
void BM_PostBurst64_ours(benchmark::State& state) {
    echolad::MessageQueue queue(4096);
    echolad::PostedMessage m;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) queue.Post(0x0A75, 1, 2, 3);
        queue.ClearWake();
        while (queue.Take(m)) benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PostBurst64_ours);

void BM_PostBurst64_reference_mutex_deque(benchmark::State& state) {
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    uint64_t counter = 1;
    std::mutex mutex;
    std::deque<echolad::PostedMessage> queue;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            {
                std::lock_guard lock(mutex);
                queue.push_back({0x0A75, 1, 2, 3});
            }
            counter = 1;
            benchmark::DoNotOptimize(::write(wakeFd, &counter, sizeof counter));
        }
        benchmark::DoNotOptimize(::read(wakeFd, &counter, sizeof counter));
        std::lock_guard lock(mutex);
        while (!queue.empty()) {
            benchmark::DoNotOptimize(queue.front());
            queue.pop_front();
        }
    }
    ::close(wakeFd);
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PostBurst64_reference_mutex_deque);

// One intake pass of eight channels at 512 frames: 16 KiB. 2000 passes fit the
// ring, so nothing is dropped and every call does the full copy.
constexpr std::size_t kBlockBytes = 512 * 8 * sizeof(float);
constexpr int kPasses = 2000;

std::string BenchFile(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

void BM_Append_ours(benchmark::State& state) {
    std::vector<float> block(kBlockBytes / sizeof(float), 0.25f);
    echolad::WavSetRingBytes(std::size_t{64} << 20);
    const std::string path = BenchFile("echolad-bench-ours.wav");
    Latencies latencies;
    uint64_t dropped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        echolad::WavCreate(path, 48000, 8);
        state.ResumeTiming();
        for (int i = 0; i < kPasses; ++i) {
            const auto start = Clock::now();
            echolad::WavStream.Write(block.data(), kBlockBytes);
            latencies.Add(Nanoseconds(Clock::now() - start));
        }
        state.PauseTiming();
        dropped += echolad::WavClose().droppedAppends;
        state.ResumeTiming();
    }
    std::remove(path.c_str());
    echolad::WavSetRingBytes(0);
    state.SetItemsProcessed(state.iterations() * kPasses);
    latencies.Report(state);
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_Append_ours)->Unit(benchmark::kMicrosecond);

void BM_Append_reference_direct_write(benchmark::State& state) {
    std::vector<float> block(kBlockBytes / sizeof(float), 0.25f);
    const std::string path = BenchFile("echolad-bench-direct.wav");
    Latencies latencies;
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        state.ResumeTiming();
        for (int i = 0; i < kPasses; ++i) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(::write(fd, block.data(), kBlockBytes));
            latencies.Add(Nanoseconds(Clock::now() - start));
        }
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kPasses);
    latencies.Report(state);
}
BENCHMARK(BM_Append_reference_direct_write)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
