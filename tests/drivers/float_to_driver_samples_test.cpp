// SPDX-License-Identifier: GPL-3.0-or-later
// FloatsToInt32Samples, the vector form, against the scalar rule it must
// match bit for bit: a table of the edges (NaN, infinities, the clamps, -1,
// the products that fall exactly on .5, denormals, -0) and a sweep of random
// float bit patterns, at every start alignment and tail length.
#include "drivers/common/float_to_driver_samples.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace echolad {
namespace {

float FromBits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// Converts `in` both ways, from every start offset 0..3 and with every tail
// length of the vector loop, and counts the samples that differ.
std::size_t Differences(const std::vector<float>& in) {
    std::size_t differences = 0;
    std::vector<int32_t> vector(in.size() + 4), scalar(in.size() + 4);
    for (std::size_t start = 0; start < 4 && start < in.size(); ++start) {
        for (std::size_t trim = 0; trim < 4 && trim + start < in.size(); ++trim) {
            const auto count = static_cast<uint32_t>(in.size() - start - trim);
            FloatsToInt32Samples(in.data() + start, vector.data() + start, count);
            FloatsToInt32SamplesScalar(in.data() + start, scalar.data() + start, count);
            for (uint32_t i = 0; i < count; ++i) {
                if (vector[start + i] == scalar[start + i]) continue;
                if (differences < 10)
                    ADD_FAILURE() << "input bits 0x" << std::hex
                                  << std::bit_cast<uint32_t>(in[start + i]) << std::dec
                                  << ": vector " << vector[start + i] << ", scalar "
                                  << scalar[start + i];
                ++differences;
            }
        }
    }
    return differences;
}

TEST(SampleConvert, VectorFormMatchesTheScalarRuleForEveryInput) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // The rule itself at its edges.
    const struct {
        float in;
        int32_t out;
    } kEdges[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
        {FromBits(0x7F800001u), 0},  // a signalling NaN
        {FromBits(0xFFFFFFFFu), 0},  // a negative NaN with every payload bit
        {kInf, kMax},
        {-kInf, kMin},
        {1.0f, kMax},
        {-1.0f, -2147483647},  // -1 x 2147483647, not the clamp
        {1.5f, kMax},
        {-1.5f, kMin},
        {std::numeric_limits<float>::max(), kMax},
        {std::numeric_limits<float>::lowest(), kMin},
        {FromBits(0x3F7FFFFFu), 2147483519},  // the float just below 1
        {FromBits(0xBF7FFFFFu), -2147483519},
        // The only floats whose products are exact ties (x.5): to even.
        {0.5f, 1073741824},                    // 1073741823.5
        {-0.5f, -1073741824},                  // -1073741823.5
        {FromBits(0x3EFFFFFEu), 1073741696},   // 1073741695.5
        {FromBits(0x3EFFFFFFu), 1073741760},   // 1073741759.5
        {FromBits(0x3F000001u), 1073741952},   // 1073741951.5
        {FromBits(0xBF000002u), -1073742080},  // -1073742079.5
        {std::numeric_limits<float>::denorm_min(), 0},
        {-std::numeric_limits<float>::denorm_min(), 0},
        {FromBits(0x007FFFFFu), 0},              // the largest denormal
        {std::numeric_limits<float>::min(), 0},  // the smallest normal
        {1.0f / 2147483647.0f, 1},
        {-1.0f / 2147483647.0f, -1},
        {0.4999f / 2147483647.0f, 0},
        {0.5001f / 2147483647.0f, 1},
    };
    std::vector<float> edges;
    for (const auto& e : kEdges) {
        EXPECT_EQ(FloatToInt32Sample(e.in), e.out)
            << "input bits 0x" << std::hex << std::bit_cast<uint32_t>(e.in);
        edges.push_back(e.in);
    }
    EXPECT_EQ(Differences(edges), 0u);

    // Random bit patterns: every exponent, sign and payload alike (NaNs and
    // infinities included), then floats of the signal range (|x| <= 2).
    std::mt19937 random(20240611u);
    std::vector<float> patterns(1u << 20);
    for (float& x : patterns) x = FromBits(static_cast<uint32_t>(random()));
    EXPECT_EQ(Differences(patterns), 0u);
    std::uniform_real_distribution<float> signal(-2.0f, 2.0f);
    for (float& x : patterns) x = signal(random);
    EXPECT_EQ(Differences(patterns), 0u);
}

}  // namespace
}  // namespace echolad
