// Driver samples to the store's floats: s / 2147483647, formed as if in
// extended precision and rounded once to float32. Any thread; real-time safe.
#pragma once

#include <cstdint>
#include <cstring>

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

// Type 17: packed 24-bit little-endian, sign-extended and moved to the top
// of 32 bits, so that its full scale matches type 18.
inline int32_t ReadInt24LE(const uint8_t* p) noexcept {
    return static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 24));
}

}  // namespace echolad
