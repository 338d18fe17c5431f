// SPDX-License-Identifier: GPL-3.0-or-later
// Driver samples to the store's floats: s / 2147483647, formed as if in
// extended precision and rounded once to float32. Any thread; real-time safe.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace echolad {

// The correctly rounded float of s / 2147483647. The double quotient is
// correctly rounded; rounding it again to float gives the same float unless
// it lies exactly on a midpoint between two floats (double rounding), and
// the exact quotient never does (2147483647 is odd), so only that case is
// redone in extended precision, whose error is too small to reach one.
inline float ConvertAsioSample(int32_t s) noexcept {
    const double d = static_cast<double>(s) / 2147483647.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    // The 29 mantissa bits a float drops are exactly one half: a midpoint.
    if ((bits & 0x1FFFFFFFu) == 0x10000000u) [[unlikely]]
        return static_cast<float>(static_cast<long double>(s) / 2147483647.0L);
    return static_cast<float>(d);
}

// Type 18: signed 32-bit little-endian.
inline int32_t ReadInt32LE(const uint8_t* p) noexcept {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}

// n type-18 samples from source (little-endian, any alignment) into out,
// each exactly ConvertAsioSample's float: with SSE2, two quotients per
// divide, and a group of four that holds a midpoint is redone one by one.
inline void ConvertAsioSamples(const uint8_t* source, int32_t n, float* out) noexcept {
    int32_t i = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const __m128d fullScale = _mm_set1_pd(2147483647.0);
    const __m128i dropped = _mm_set1_epi32(0x1FFFFFFF);
    const __m128i half = _mm_set1_epi32(0x10000000);
    for (; i + 4 <= n; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4));
        // cvtdq2pd is exact and divpd rounds as the scalar division does.
        const __m128d lo = _mm_div_pd(_mm_cvtepi32_pd(s), fullScale);
        const __m128d hi = _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(s, 0xEE)), fullScale);
        // The dropped 29 bits lie in each double's low word (words 0 and 2).
        const __m128i midLo = _mm_cmpeq_epi32(_mm_and_si128(_mm_castpd_si128(lo), dropped), half);
        const __m128i midHi = _mm_cmpeq_epi32(_mm_and_si128(_mm_castpd_si128(hi), dropped), half);
        if ((_mm_movemask_epi8(_mm_or_si128(midLo, midHi)) & 0x0F0F) != 0) [[unlikely]] {
            for (int32_t j = i; j < i + 4; ++j) {
                int32_t v = 0;
                std::memcpy(&v, source + j * 4, sizeof v);
                out[j] = ConvertAsioSample(v);
            }
            continue;
        }
        // cvtpd2ps rounds to nearest, as the scalar cast does.
        _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
#endif
    for (; i < n; ++i) out[i] = ConvertAsioSample(ReadInt32LE(source + i * 4));
}

// Type 17: packed 24-bit little-endian, sign-extended and moved to the top
// of 32 bits, so that its full scale matches type 18.
inline int32_t ReadInt24LE(const uint8_t* p) noexcept {
    return static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 24));
}

}  // namespace echolad
