// SPDX-License-Identifier: GPL-3.0-or-later
// A recording process for the crash test: records a counting signal in real
// time and prints, after each accepted block, how many frames it has handed to
// the writer. The test kills it with SIGKILL at some point and reads the file.
//
//   wav_kill_child FILE RATE CHANNELS MAX_DATA_BYTES
//
// Frame f of channel c holds the float f * channels + c (exact below 2^24).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "recording/wav_file.h"

int main(int argc, char** argv) {
    using namespace echolad;
    if (argc != 5) return 2;
    const std::string path = argv[1];
    const int rate = std::atoi(argv[2]);
    const int channels = std::atoi(argv[3]);
    const uint64_t maxData = std::strtoull(argv[4], nullptr, 10);
    if (maxData > 0) WavSetMaxDataBytes(maxData);
    WavCreate(path, rate, static_cast<int16_t>(channels), WavExisting::Keep);  // a recording

    constexpr int kBlock = 256;
    std::vector<float> block(static_cast<std::size_t>(kBlock) * channels);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t frames = 0;; frames += kBlock) {
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < channels; ++c)
                block[static_cast<std::size_t>(i) * channels + c] =
                    static_cast<float>((frames + i) * channels + c);
        // Paced like a sound card: block m is due at start + (m + 1) blocks.
        std::this_thread::sleep_until(
            start + std::chrono::microseconds((frames + kBlock) * 1000000 / rate));
        if (!WavStream.Write(block.data(), block.size() * sizeof(float))) return 3;
        std::printf("%llu\n", static_cast<unsigned long long>(frames + kBlock));
        std::fflush(stdout);
    }
}
