// SPDX-License-Identifier: GPL-3.0-or-later
// One intake pass (ProcessBuffer: 8 channels of 512 type-18 samples into the
// blocks and rings, the message posted, outputReady) beside
//   - FrameByFrame: the same stores written as the plain loop over frames and,
//     within a frame, over channels, with the per-frame ring wrap and the
//     sample type looked up for every sample;
//   - PlainCopy: copying the same 16 KiB of samples, the floor of any intake.
// The driver is the fake module through the real host library.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "capture/capture_control.h"
#include "capture/openasio_host.h"
#include "capture/store.h"
#include "shared_state/view_state.h"

namespace {

using namespace echolad;

struct Rig {
    MessageQueue queue{1 << 16};
    std::unique_ptr<CaptureControl> control;
    std::string dir;

    Rig() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/echolad-XXXXXX";
        dir = mkdtemp(pattern.data());
        const std::string bin = std::string(ECHOLAD_BINARY_DIR) + "/bin";
        LoadOpenAsio(bin + "/libopenasio.so");
        const std::string reg = dir + "/bench.reg";
        std::ofstream(reg) << "Windows Registry Editor Version 5.00\n\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Fake]\n"
                              "\"CLSID\"=\"{3A9D5E21-7B04-4C6F-8E13-55A2901DC742}\"\n\n"
                              "[HKEY_CLASSES_ROOT\\CLSID\\{3A9D5E21-7B04-4C6F-8E13-55A2901DC742}"
                              "\\InprocServer32]\n@=\""
                           << bin << "/drivers/echolad_fake_driver.so\"\n";
        ConfigureRegistry(RegistryLocations{{reg}, "", ""});
        control = std::make_unique<CaptureControl>(queue);
        control->ListDrivers();
        control->OpenDriver(0);
        control->StartCapture();
        control->QueryDriverStatus();  // the channels' sample types
        for (int c = 0; c < 8; ++c)
            for (int h = 0; h < 2; ++h) {
                auto* s = static_cast<int32_t*>(control->BufferInfos()[c].buffers[h]);
                for (int i = 0; i < 512; ++i) s[i] = (i * 2654435761u) ^ (c << 24);
            }
    }
    ~Rig() {
        control.reset();
        std::filesystem::remove_all(dir);
    }
    void DrainQueue() {
        PostedMessage m;
        while (queue.Take(m)) {
        }
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_ProcessBuffer(benchmark::State& state) {
    Rig& rig = TheRig();
    ASIOTime record{};
    int n = 0;
    for (auto _ : state) {
        rig.control->ProcessBuffer(n & 1, record);
        if ((++n & 1023) == 0) rig.DrainQueue();
    }
    rig.DrainQueue();
    state.SetItemsProcessed(state.iterations() * 512 * 8);
}
BENCHMARK(BM_ProcessBuffer);

// The literal form: frame after frame, channel after channel.
void BM_FrameByFrame(benchmark::State& state) {
    Rig& rig = TheRig();
    const ASIOBufferInfo* infos = rig.control->BufferInfos();
    const auto& channels = rig.control->ChannelInfos();
    int32_t ringPos = 0, block = 0, n = 0;
    for (auto _ : state) {
        const int h = n++ & 1;
        for (int i = 0; i < 512; ++i) {
            for (int c = 0; c < 8; ++c) {
                if (channels[c].type == 17 || channels[c].type == 18) {
                    const int32_t s = static_cast<const int32_t*>(infos[c].buffers[h])[i];
                    const float v = static_cast<float>(static_cast<long double>(s) / 2147483647.0L);
                    BlockRow(c, block)[i] = MuteFlags[c].load(std::memory_order_relaxed) ? 0.0f : v;
                    ChannelRing[c][ringPos] = v;
                }
            }
            if (++ringPos > kRingLastPosition) ringPos = 0;
        }
        block = (block + 1) & 7;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 512 * 8);
}
BENCHMARK(BM_FrameByFrame);

void BM_PlainCopy(benchmark::State& state) {
    Rig& rig = TheRig();
    const ASIOBufferInfo* infos = rig.control->BufferInfos();
    int n = 0;
    for (auto _ : state) {
        const int h = n++ & 1;
        for (int c = 0; c < 8; ++c) std::memcpy(BlockRow(c, 0), infos[c].buffers[h], 512 * 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 512 * 8);
}
BENCHMARK(BM_PlainCopy);

}  // namespace

BENCHMARK_MAIN();
