// SPDX-License-Identifier: GPL-3.0-or-later
// Frame kernels: every form on this CPU against the scalar form, bit for bit, over
// lengths that leave every tail and inputs with NaNs, signed zeros, ties and
// infinities; and the scalar forms against their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/frame_kernels.h"

namespace echolad {
namespace {

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::vector<KernelIsa> VectorIsas() {
    std::vector<KernelIsa> isas;
    if (KernelIsaAvailable(KernelIsa::kSse2)) isas.push_back(KernelIsa::kSse2);
    return isas;
}

// Samples of one input class: random, with a share of special values.
std::vector<float> Samples(int32_t n, uint32_t seed, int kind) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) {
        x = dist(gen);
        const uint32_t pick = gen() % 16;
        if (kind == 1 && pick == 0) x = kNanF;
        if (kind == 2) x = pick < 8 ? 0.0f : -0.0f;                 // zeros of both signs only
        if (kind == 3) x = pick < 8 ? 0.5f : -0.5f;                 // ties of equal magnitude
        if (kind == 4 && pick < 2) x = pick == 0 ? 1e38f : -1e38f;  // infinity when scaled
    }
    return v;
}

TEST(FrameKernels, ScaleWindowPeakEveryFormEqualsTheScalarForm) {
    const FrameKernelTable& scalar = FrameKernelsFor(KernelIsa::kScalar);
    for (KernelIsa isa : VectorIsas()) {
        const FrameKernelTable& vec = FrameKernelsFor(isa);
        for (int32_t n : {0, 1, 3, 4, 5, 7, 8, 511, 512}) {
            for (int kind = 0; kind < 5; ++kind) {
                for (float start : {0.0f, -0.0f, 0.25f, 40000.0f, kNanF}) {
                    SCOPED_TRACE(testing::Message() << KernelIsaName(isa) << " n=" << n
                                                    << " kind=" << kind << " peak=" << start);
                    const std::vector<float> s = Samples(n, 7 + n, kind);
                    const std::vector<float> w = Samples(n, 99 + n, 0);
                    std::vector<Complex> a(n + 1, Complex{9.0f, 9.0f}), b = a;
                    const float pa =
                        scalar.scale_window_peak(s.data(), 32767.0f, w.data(), n, a.data(), start);
                    const float pb =
                        vec.scale_window_peak(s.data(), 32767.0f, w.data(), n, b.data(), start);
                    ASSERT_EQ(Bits(pa), Bits(pb));
                    for (int32_t i = 0; i <= n; ++i) {  // and nothing beyond n is written
                        ASSERT_EQ(Bits(a[i].re), Bits(b[i].re)) << i;
                        ASSERT_EQ(Bits(a[i].im), Bits(b[i].im)) << i;
                    }
                }
            }
        }
    }
}

TEST(FrameKernels, ScaleWindowPeakDefinition) {
    // -1.0 scaled is -32767: the peak is its magnitude; a NaN never replaces, an equal
    // magnitude leaves the peak as it was.
    const float s[5] = {0.5f, -1.0f, kNanF, 1.0f, 0.0f};
    const float w[5] = {1.0f, 0.5f, 1.0f, 2.0f, 1.0f};
    Complex f[5];
    const float peak = ScaleWindowPeak(s, 32767.0f, w, 5, f, 0.0f);
    EXPECT_EQ(peak, 32767.0f);
    EXPECT_EQ(f[0].re, 0.5f * 32767.0f);
    EXPECT_EQ(f[1].re, -32767.0f * 0.5f);
    EXPECT_TRUE(std::isnan(f[2].re));
    EXPECT_EQ(f[3].re, 2.0f * 32767.0f);
    for (const Complex& c : f) EXPECT_EQ(c.im, 0.0f);
    EXPECT_TRUE(std::isnan(ScaleWindowPeak(s, 1.0f, w, 2, f, kNanF)));  // a NaN peak stays
}

std::vector<double> Values(int32_t n, uint32_t seed, int kind) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-2.0, 10.0);
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) {
        x = dist(gen);
        const uint32_t pick = gen() % 16;
        if (kind == 1 && pick == 0) x = kNan;
        if (kind == 2) x = pick < 8 ? 0.0 : -0.0;
        if (kind == 3) x = static_cast<double>(pick % 3);  // many equal values
        if (kind == 4) x = -1.0 - pick;                    // nothing above zero
        if (kind == 5 && pick == 2) x = kInf;
    }
    return v;
}

TEST(FrameKernels, PeakSearchEveryFormEqualsTheScalarForm) {
    const FrameKernelTable& scalar = FrameKernelsFor(KernelIsa::kScalar);
    for (KernelIsa isa : VectorIsas()) {
        const FrameKernelTable& vec = FrameKernelsFor(isa);
        for (int32_t n : {0, 1, 2, 3, 4, 5, 6, 7, 9, 507, 508}) {
            for (int kind = 0; kind < 6; ++kind) {
                SCOPED_TRACE(testing::Message()
                             << KernelIsaName(isa) << " n=" << n << " kind=" << kind);
                const std::vector<double> v = Values(n, 3 + n, kind);
                const double best = scalar.largest_above_zero(v.data(), n);
                ASSERT_EQ(Bits(best), Bits(vec.largest_above_zero(v.data(), n)));
                // Every value present, one absent, and a NaN (never equal).
                std::vector<double> targets(v.begin(), v.end());
                targets.push_back(123.5);
                targets.push_back(kNan);
                for (const double t : targets) {
                    ASSERT_EQ(scalar.first_equal(v.data(), n, t), vec.first_equal(v.data(), n, t))
                        << t;
                }
            }
        }
    }
}

TEST(FrameKernels, PeakSearchDefinition) {
    const double v[7] = {-3.0, kNan, 2.0, -0.0, 5.0, 5.0, 1.0};
    EXPECT_EQ(LargestAboveZero(v, 7), 5.0);
    EXPECT_EQ(FirstEqual(v, 7, 5.0), 4);  // the first of equal values
    EXPECT_EQ(FirstEqual(v, 7, 0.0), 3);  // -0.0 == 0.0
    EXPECT_EQ(FirstEqual(v, 7, 7.0), 7);  // none: n
    const double low[3] = {-1.0, kNan, -0.0};
    EXPECT_EQ(Bits(LargestAboveZero(low, 3)), Bits(0.0));  // +0.0 when nothing is above
}

TEST(FrameKernels, TheBestFormIsChosen) {
    EXPECT_TRUE(KernelIsaAvailable(KernelIsa::kScalar));
#if defined(__x86_64__)
    EXPECT_EQ(FrameKernelActiveIsa(), KernelIsa::kSse2);
#endif
}

}  // namespace
}  // namespace echolad
