// SPDX-License-Identifier: GPL-3.0-or-later
// FFT engine: accuracy against a long-double reference for every size and every
// instruction set, the reorder tables, the twiddle tables and the calling contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "tests/support/rt_alloc_guard.h"

namespace echolad {
namespace {

using LComplex = std::complex<long double>;
constexpr long double kPiL = std::numbers::pi_v<long double>;

// Reference DFT with exponent sign `sign` (+1 forward): recursive radix-2 in long double,
// twiddles from cosl/sinl of the exact angle. Checked against the naive sum below.
void ReferenceDft(std::vector<LComplex>& v, int sign) {
    const size_t n = v.size();
    if (n == 1) return;
    std::vector<LComplex> even(n / 2), odd(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        even[i] = v[2 * i];
        odd[i] = v[2 * i + 1];
    }
    ReferenceDft(even, sign);
    ReferenceDft(odd, sign);
    for (size_t k = 0; k < n / 2; ++k) {
        const long double a = sign * 2 * kPiL * static_cast<long double>(k) / n;
        const LComplex t = LComplex(std::cos(a), std::sin(a)) * odd[k];
        v[k] = even[k] + t;
        v[k + n / 2] = even[k] - t;
    }
}

std::vector<LComplex> NaiveDft(const std::vector<LComplex>& x, int sign) {
    const size_t n = x.size();
    std::vector<LComplex> out(n);
    for (size_t k = 0; k < n; ++k) {
        LComplex sum = 0;
        for (size_t j = 0; j < n; ++j) {
            const long double a = sign * 2 * kPiL * static_cast<long double>((j * k) % n) / n;
            sum += x[j] * LComplex(std::cos(a), std::sin(a));
        }
        out[k] = sum;
    }
    return out;
}

std::vector<Complex> RandomSignal(int32_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<Complex> v(static_cast<size_t>(n));
    for (Complex& c : v) c = {dist(gen), dist(gen)};
    return v;
}

std::vector<LComplex> ToLong(const std::vector<Complex>& v) {
    std::vector<LComplex> out;
    for (const Complex& c : v) out.emplace_back(c.re, c.im);
    return out;
}

double RelativeRms(const std::vector<Complex>& got, const std::vector<LComplex>& want) {
    long double err = 0, ref = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        err += std::norm(LComplex(got[i].re, got[i].im) - want[i]);
        ref += std::norm(want[i]);
    }
    return static_cast<double>(std::sqrt(err / ref));
}

std::vector<FftIsa> AvailableIsas() {
    std::vector<FftIsa> isas;
    for (FftIsa isa : {FftIsa::kScalar, FftIsa::kSse2, FftIsa::kAvx2}) {
        if (FftIsaAvailable(isa)) isas.push_back(isa);
    }
    return isas;
}

bool SameBits(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
}

TEST(FftReference, RecursiveReferenceAgreesWithNaiveSum) {
    for (int32_t n : {2, 8, 64}) {
        const std::vector<LComplex> x = ToLong(RandomSignal(n, 7));
        std::vector<LComplex> fast = x;
        ReferenceDft(fast, +1);
        const std::vector<LComplex> slow = NaiveDft(x, +1);
        for (int32_t k = 0; k < n; ++k) EXPECT_LT(std::abs(fast[k] - slow[k]), 1e-15L);
    }
}

// Every size, every instruction set, both directions: relative RMS error below 1e-6.
TEST(FftAccuracy, EverySizeAndInstructionSetMatchesReference) {
    double worst = 0;
    for (int32_t n = kFftMinSize; n <= kFftMaxSize; n *= 2) {
        const std::vector<Complex> input = RandomSignal(n, static_cast<uint32_t>(n));
        std::vector<LComplex> forward = ToLong(input), inverse = ToLong(input);
        ReferenceDft(forward, +1);
        ReferenceDft(inverse, -1);
        for (FftIsa isa : AvailableIsas()) {
            SCOPED_TRACE(testing::Message() << FftIsaName(isa) << " n=" << n);
            std::vector<Complex> data = input;
            FftWithIsa(isa, data.data(), n, false, false, true);
            const double forward_error = RelativeRms(data, forward);
            EXPECT_LT(forward_error, 1e-6);
            // Inverse, unscaled, from natural order.
            data = input;
            FftWithIsa(isa, data.data(), n, true, false, true);
            const double inverse_error = RelativeRms(data, inverse);
            EXPECT_LT(inverse_error, 1e-6);
            worst = std::max({worst, forward_error, inverse_error});
        }
    }
    RecordProperty("worst_relative_rms", testing::PrintToString(worst));
    std::printf("worst relative RMS error: %.3g\n", worst);
}

TEST(FftAccuracy, InstructionSetsAgreeWithinFloatRounding) {
    for (int32_t n = kFftMinSize; n <= kFftMaxSize; n *= 2) {
        const std::vector<Complex> input = RandomSignal(n, 99);
        std::vector<Complex> scalar = input;
        FftWithIsa(FftIsa::kScalar, scalar.data(), n, false, false, false);
        for (FftIsa isa : AvailableIsas()) {
            std::vector<Complex> data = input;
            FftWithIsa(isa, data.data(), n, false, false, false);
            EXPECT_LT(RelativeRms(data, ToLong(scalar)), 1e-6) << FftIsaName(isa) << " n=" << n;
        }
    }
}

TEST(FftReorder, CheckTables) {
    const std::vector<std::vector<uint16_t>> expected = {
        {0, 1},
        {0, 2, 1, 3},
        {0, 4, 2, 7, 1, 5, 3, 6},
        {0, 8, 4, 14, 2, 10, 7, 13, 1, 9, 5, 15, 3, 11, 6, 12},
        {0, 16, 8, 28, 4, 20, 14, 26, 2, 18, 10, 31, 7, 23, 13, 25,
         1, 17, 9, 29, 5, 21, 15, 27, 3, 19, 11, 30, 6, 22, 12, 24}};
    for (const auto& table : expected) {
        const auto n = static_cast<int32_t>(table.size());
        const uint16_t* got = ReorderTable(n);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::vector<uint16_t>(got, got + n), table) << "n=" << n;
    }
}

// Every table is a permutation and follows the recursive arrangement: the first half is
// the n/2 arrangement of the even bins, the quarters those of bins 4m+1 and 4m-1.
TEST(FftReorder, TablesArePermutationsWithRecursiveStructure) {
    std::vector<std::vector<int32_t>> bin_at(17);  // bin_at[m][p]: bin stored at position p
    bin_at[0] = {0};                               // n = 1: the identity
    for (int m = 1; m <= 16; ++m) {
        const int32_t n = 1 << m;
        const uint16_t* table = ReorderTable(n);
        ASSERT_NE(table, nullptr);
        bin_at[m].assign(static_cast<size_t>(n), -1);
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_EQ(bin_at[m][table[k]], -1) << "n=" << n << " position used twice";
            bin_at[m][table[k]] = k;
        }
        if (m < 2) continue;
        for (int32_t p = 0; p < n / 2; ++p) ASSERT_EQ(bin_at[m][p], 2 * bin_at[m - 1][p]);
        for (int32_t p = 0; p < n / 4; ++p) {
            ASSERT_EQ(bin_at[m][n / 2 + p], (4 * bin_at[m - 2][p] + 1) % n);
            ASSERT_EQ(bin_at[m][3 * n / 4 + p], (4 * bin_at[m - 2][p] - 1 + n) % n);
        }
    }
}

TEST(FftTables, TwiddlesAndSizes) {
    EXPECT_EQ(TwiddleTable(16), nullptr);
    EXPECT_EQ(TwiddleCount(16), 0);
    const int32_t counts[] = {7, 15, 31, 63, 127, 127, 255, 511, 1023, 2047, 4095, 8191};
    int i = 0;
    for (int32_t n = 32; n <= kFftMaxSize; n *= 2, ++i) {
        ASSERT_EQ(TwiddleCount(n), counts[i]) << n;
        const Complex* table = TwiddleTable(n);
        ASSERT_NE(table, nullptr);
        const double step = 2.0 * std::numbers::pi / n;
        for (int32_t j = 1; j <= counts[i]; ++j) {
            ASSERT_EQ(table[j].re, static_cast<float>(std::cos(j * step))) << n << " " << j;
            ASSERT_EQ(table[j].im, static_cast<float>(std::sin(j * step))) << n << " " << j;
        }
    }
    EXPECT_EQ(kFftC1, static_cast<float>(std::sqrt(0.5)));
    EXPECT_EQ(kFftC2, static_cast<float>(std::cos(std::numbers::pi / 8)));
    EXPECT_EQ(kFftC3, static_cast<float>(std::sin(std::numbers::pi / 8)));
    for (int32_t n : {0, 1, 3, 100, -4, 131072}) EXPECT_FALSE(FftSizeSupported(n)) << n;
}

void ExpectNear(const std::vector<Complex>& got, const std::vector<Complex>& want, float tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].re, want[i].re, tol) << "at " << i;
        EXPECT_NEAR(got[i].im, want[i].im, tol) << "at " << i;
    }
}

class FftIsaTest : public testing::TestWithParam<FftIsa> {
  protected:
    void SetUp() override {
        if (!FftIsaAvailable(GetParam())) GTEST_SKIP() << "not on this CPU";
    }
    void Run(std::vector<Complex>& v, bool inverse, bool scale, bool reorder,
             Complex* scratch = nullptr) {
        FftWithIsa(GetParam(), v.data(), static_cast<int32_t>(v.size()), inverse, scale, reorder,
                   scratch);
    }
};

TEST_P(FftIsaTest, ImpulseResults) {
    const float h = std::sqrt(0.5f);
    std::vector<Complex> four = {{0, 0}, {1, 0}, {0, 0}, {0, 0}};
    Run(four, false, false, true);
    ExpectNear(four, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, 1e-7f);

    std::vector<Complex> eight(8, Complex{0, 0});
    eight[1] = {1, 0};
    Run(eight, false, false, false);
    ExpectNear(eight, {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {h, h}, {-h, -h}, {h, -h}, {-h, h}},
               1e-7f);

    for (bool inverse : {false, true}) {
        std::vector<Complex> two = {{3, 1}, {5, -2}};
        Run(two, inverse, false, true);
        ExpectNear(two, {{8, -1}, {-2, 3}}, 0);
    }
    std::vector<Complex> two = {{3, 1}, {5, -2}};
    Run(two, true, true, true);
    ExpectNear(two, {{4, -0.5f}, {-1, 1.5f}}, 0);
}

TEST_P(FftIsaTest, ScaleFlagIgnoredForwardAndExactInverseScaling) {
    for (int32_t n = kFftMinSize; n <= kFftMaxSize; n *= 4) {
        const std::vector<Complex> input = RandomSignal(n, 5);
        std::vector<Complex> a = input, b = input;
        Run(a, false, false, true);
        Run(b, false, true, true);
        EXPECT_TRUE(SameBits(a, b)) << "n=" << n;

        // Scaling by 2^-m commutes exactly with the float arithmetic of the transform.
        std::vector<Complex> scaled = input, unscaled = input;
        Run(scaled, true, true, true);
        Run(unscaled, true, false, true);
        for (Complex& c : unscaled) {
            c.re /= static_cast<float>(n);
            c.im /= static_cast<float>(n);
        }
        EXPECT_TRUE(SameBits(scaled, unscaled)) << "n=" << n;
    }
}

TEST_P(FftIsaTest, RoundTripsWithAndWithoutReorder) {
    for (int32_t n = kFftMinSize; n <= kFftMaxSize; n *= 2) {
        const std::vector<Complex> input = RandomSignal(n, 11);
        for (bool reorder : {true, false}) {
            std::vector<Complex> v = input;
            Run(v, false, true, reorder);
            Run(v, true, true, reorder);
            EXPECT_LT(RelativeRms(v, ToLong(input)), 1e-6) << "n=" << n << " reorder=" << reorder;
        }
        // Without reordering the forward result is the scrambled arrangement.
        std::vector<Complex> natural = input, scrambled = input;
        Run(natural, false, false, true);
        Run(scrambled, false, false, false);
        const uint16_t* order = ReorderTable(n);
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_EQ(natural[k].re, scrambled[order[k]].re);
            ASSERT_EQ(natural[k].im, scrambled[order[k]].im);
        }
    }
}

TEST_P(FftIsaTest, RealInputGivesConjugateSymmetry) {
    for (int32_t n = 4; n <= kFftMaxSize; n *= 2) {
        std::vector<Complex> v = RandomSignal(n, 3);
        for (Complex& c : v) c.im = 0;
        Run(v, false, true, true);
        const float tol = 1e-6f * std::sqrt(static_cast<float>(n));
        EXPECT_NEAR(v[0].im, 0, tol);
        EXPECT_NEAR(v[n / 2].im, 0, tol);
        for (int32_t k = 1; k < n; ++k) {
            ASSERT_NEAR(v[n - k].re, v[k].re, tol) << n << " " << k;
            ASSERT_NEAR(v[n - k].im, -v[k].im, tol) << n << " " << k;
        }
    }
}

TEST_P(FftIsaTest, UnsupportedSizesLeaveArrayUntouched) {
    const std::vector<Complex> input = RandomSignal(131072, 1);
    for (int32_t n : {0, 3, 100, 131072, -8, 1, 65535}) {
        std::vector<Complex> v = input;
        for (bool inverse : {false, true}) {
            FftWithIsa(GetParam(), v.data(), n, inverse, true, true);
            FFT(v.data(), n, inverse, true, true);
        }
        EXPECT_TRUE(SameBits(v, input)) << "n=" << n;
    }
}

TEST_P(FftIsaTest, CallerScratchGivesSameResultAndCallsDoNotAllocate) {
    const int32_t n = 1024;
    const std::vector<Complex> input = RandomSignal(n, 8);
    std::vector<Complex> own = input, mine = input;
    std::vector<Complex> scratch(n);
    {
        test::RealTimeAllocationGuard guard;
        Run(own, false, true, true);
        Run(mine, false, true, true, scratch.data());
        Run(own, true, true, true);
        Run(mine, true, true, true, scratch.data());
        EXPECT_EQ(guard.Close(), 0);
    }
    EXPECT_TRUE(SameBits(own, mine));
}

INSTANTIATE_TEST_SUITE_P(Isa, FftIsaTest,
                         testing::Values(FftIsa::kScalar, FftIsa::kSse2, FftIsa::kAvx2),
                         [](const auto& param_info) {
                             return std::string(param_info.param == FftIsa::kScalar ? "Scalar"
                                                : param_info.param == FftIsa::kSse2 ? "Sse2"
                                                                                    : "Avx2");
                         });

TEST(FftEntry, UsesBestInstructionSetAndItsRoutineTable) {
    EXPECT_TRUE(FftIsaAvailable(FftIsa::kScalar));
    EXPECT_TRUE(FftIsaAvailable(FftIsa::kSse2));
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        EXPECT_EQ(FftActiveIsa(), FftIsa::kAvx2);
    }
    const std::vector<Complex> input = RandomSignal(1024, 4);
    std::vector<Complex> a = input, b = input;
    FFT(a.data(), 1024, false, true, true);
    FftWithIsa(FftActiveIsa(), b.data(), 1024, false, true, true);
    EXPECT_TRUE(SameBits(a, b));
    // The routine of the table, without reordering, is the scrambled forward transform.
    std::vector<Complex> c = input, d = input;
    FftRoutineTable()[9].forward(c.data());
    FFT(d.data(), 1024, false, false, false);
    EXPECT_TRUE(SameBits(c, d));
}

}  // namespace
}  // namespace echolad
