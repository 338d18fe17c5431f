// SPDX-License-Identifier: GPL-3.0-or-later
// FFT engine: module start (tables, routine table), the FFT entry and the reorder step.
#include "dsp/fft.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/cpu_features.h"
#include "dsp/fft_internal.h"

namespace echolad {
namespace fft_detail {
const Complex* TwiddleLookup[17] = {};
}  // namespace fft_detail

namespace {

// ReorderTable of size n starts at offset n - 2 (2 + 4 + ... + n/2 = n - 2).
uint16_t gReorder[2 * kFftMaxSize - 2];

// Twiddle slots per size: n/4 up to 512 (slot 0 and the n/4 - 1 entries), n/8 + 1 from
// 1024 on (slot 0, the n/8 - 1 entries and the (C1, C1) slot).
constexpr int32_t TwiddleSlots(int32_t n) {
    return n < 32 ? 0 : (n <= 512 ? n / 4 : n / 8 + 1);
}
constexpr int32_t TwiddleStorage() {
    int32_t total = 0;
    for (int32_t n = 32; n <= kFftMaxSize; n *= 2) total += TwiddleSlots(n);
    return total;
}
alignas(64) Complex gTwiddles[TwiddleStorage()];

// FftScratch: 65536 values, zero-filled static storage for the whole run.
alignas(64) Complex gFftScratch[kFftMaxSize];

std::array<FftRoutinePair, kFftSizeCount> gRoutines[3];
fft_detail::ReorderRoutines gReorderRoutines[3];
FftIsa gActive = FftIsa::kScalar;
bool gAvailable[3] = {true, false, false};

int Log2Of(int32_t n) {
    if (n < kFftMinSize || n > kFftMaxSize || (n & (n - 1)) != 0) return 0;
    return __builtin_ctz(static_cast<uint32_t>(n));
}

void BuildReorderTables() {
    uint16_t* table = gReorder;  // n = 2
    table[0] = 0;
    table[1] = 1;
    int32_t t = 1, s = 1;
    for (int32_t n = 2; n < kFftMaxSize; n *= 2) {
        uint16_t* next = table + n;  // the table of size 2n follows the one of size n
        t = 1 - t;
        s = 2 * s - t;
        for (int32_t i = 0; i < n; ++i) {
            next[i] = next[n + i] = static_cast<uint16_t>(2 * table[i]);
        }
        for (int32_t i = s; i < s + n; ++i) ++next[i];
        table = next;
    }
}

void BuildTwiddleTables() {
    Complex* slot = gTwiddles;
    for (int m = 5; m <= 16; ++m) {
        const int32_t n = 1 << m;
        const double step = 2.0 * std::numbers::pi / n;
        const int32_t count = TwiddleCount(n);
        slot[0] = Complex{1.0f, 0.0f};
        for (int32_t j = 1; j <= count; ++j) {
            const double theta = j * step;
            slot[j] =
                Complex{static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
        }
        if (n >= 1024) slot[count + 1] = Complex{kFftC1, kFftC1};
        fft_detail::TwiddleLookup[m] = slot;
        slot += TwiddleSlots(n);
    }
}

// Module start: reorder tables, twiddle tables, routine tables; FftScratch is static.
struct ModuleStart {
    ModuleStart() {
        BuildReorderTables();
        BuildTwiddleTables();
        fft_detail::FillScalarRoutines(gRoutines[0].data(), &gReorderRoutines[0]);
        fft_detail::FillSse2Routines(gRoutines[1].data(), &gReorderRoutines[1]);
        gAvailable[1] = true;
        gActive = FftIsa::kSse2;
        if (CpuHasAvx2Fma()) {
            fft_detail::FillAvx2Routines(gRoutines[2].data(), &gReorderRoutines[2]);
            gAvailable[2] = true;
            gActive = FftIsa::kAvx2;
        }
    }
};
const ModuleStart gModuleStart;

void Run(FftIsa isa, Complex* data, int32_t n, bool inverse, bool scale, bool reorder,
         Complex* scratch) {
    const int m = Log2Of(n);
    if (m == 0) return;
    const FftRoutinePair& pair = gRoutines[static_cast<int>(isa)][m - 1];
    const fft_detail::ReorderRoutines& fast = gReorderRoutines[static_cast<int>(isa)];
    const uint16_t* order = gReorder + (n - 2);
    const uint16_t* half = gReorder + (n / 2 - 2);
    Complex* copy = scratch != nullptr ? scratch : gFftScratch;
    reorder = reorder && n > 2;  // the order of n = 2 is the identity
    if (!inverse) {
        if (!reorder) {
            pair.forward(data);
        } else if (fast.forward_into[m - 1] != nullptr) {
            fast.forward_into[m - 1](data, copy);
            fast.to_natural(data, copy, n, half, n >= 8 ? gReorder + (n / 4 - 2) : nullptr);
        } else {
            pair.forward(data);
            std::memcpy(copy, data, sizeof(Complex) * static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) data[i] = copy[order[i]];
        }
        return;
    }
    if (scale) {
        const float factor = std::ldexp(1.0f, -m);
        for (int32_t i = 0; i < n; ++i) {
            data[i].re *= factor;
            data[i].im *= factor;
        }
    }
    if (!reorder) {
        pair.inverse(data);
    } else if (fast.inverse_from[m - 1] != nullptr) {
        fast.to_scrambled(copy, data, n, half);
        fast.inverse_from[m - 1](copy, data);
    } else {
        std::memcpy(copy, data, sizeof(Complex) * static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) data[order[i]] = copy[i];
        pair.inverse(data);
    }
}

}  // namespace

bool FftSizeSupported(int32_t n) {
    return Log2Of(n) != 0;
}

void FFT(Complex* data, int32_t n, bool inverse, bool scale, bool reorder, Complex* scratch) {
    Run(gActive, data, n, inverse, scale, reorder, scratch);
}

void FftWithIsa(FftIsa isa, Complex* data, int32_t n, bool inverse, bool scale, bool reorder,
                Complex* scratch) {
    if (!FftIsaAvailable(isa)) return;
    Run(isa, data, n, inverse, scale, reorder, scratch);
}

bool FftIsaAvailable(FftIsa isa) {
    const int i = static_cast<int>(isa);
    return i >= 0 && i < 3 && gAvailable[i];
}

FftIsa FftActiveIsa() {
    return gActive;
}

const char* FftIsaName(FftIsa isa) {
    switch (isa) {
        case FftIsa::kScalar:
            return "scalar";
        case FftIsa::kSse2:
            return "sse2";
        case FftIsa::kAvx2:
            return "avx2+fma";
    }
    return "?";
}

const uint16_t* ReorderTable(int32_t n) {
    return Log2Of(n) == 0 ? nullptr : gReorder + (n - 2);
}

const Complex* TwiddleTable(int32_t n) {
    const int m = Log2Of(n);
    return m < 5 ? nullptr : fft_detail::TwiddleLookup[m];
}

int32_t TwiddleCount(int32_t n) {
    const int m = Log2Of(n);
    if (m < 5) return 0;
    return n <= 512 ? n / 4 - 1 : n / 8 - 1;
}

const std::array<FftRoutinePair, kFftSizeCount>& FftRoutineTable() {
    return gRoutines[static_cast<int>(gActive)];
}

}  // namespace echolad
