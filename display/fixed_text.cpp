// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/fixed_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace echolad {

namespace {

// 128-bit arithmetic for the exact product (a GCC extension).
__extension__ typedef unsigned __int128 U128;

size_t WriteUnsigned(U128 v, char* out) noexcept {
    char digits[48];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

}  // namespace

size_t FormatOneDecimal(long double value, char* buffer) noexcept {
    size_t len = 0;
    if (std::signbit(value)) buffer[len++] = '-';
    if (std::isnan(value)) {
        std::memcpy(buffer + len, "nan", 4);
        return len + 3;
    }
    if (std::isinf(value)) {
        std::memcpy(buffer + len, "inf", 4);
        return len + 3;
    }
    const long double a = std::fabs(value);
    // Beyond 2^100 (not a view's number) the integer path below would
    // overflow; printf's own text is used there.
    if (a >= 1e30L) {
        const int n = std::snprintf(buffer, 48, "%.1Lf", value);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    // a = m x 2^e exactly, m a 64-bit integer; tenths = round(10 a), ties to
    // even, from the exact product.
    int exp = 0;
    const long double frac = std::frexp(a, &exp);  // a = frac x 2^exp, frac in [0.5, 1)
    const auto m = static_cast<uint64_t>(std::ldexp(frac, 64));  // exact: 64 bits
    const int e = exp - 64;
    U128 tenths = 0;
    if (e >= 0) {
        tenths = (static_cast<U128>(m) * 10) << e;
    } else if (e > -127) {
        const U128 p = static_cast<U128>(m) * 10;  // < 2^68
        const int shift = -e;
        if (shift >= 70) {
            tenths = 0;  // p / 2^shift < 2^-2: rounds to 0
        } else {
            tenths = p >> shift;
            const U128 rem = p - (tenths << shift);
            const U128 half = static_cast<U128>(1) << (shift - 1);
            if (rem > half || (rem == half && (tenths & 1) != 0)) ++tenths;
        }
    }
    len += WriteUnsigned(tenths / 10, buffer + len);
    buffer[len++] = '.';
    buffer[len++] = static_cast<char>('0' + static_cast<int>(tenths % 10));
    buffer[len] = '\0';
    return len;
}

size_t FormatInt(int32_t value, char* buffer) noexcept {
    size_t len = 0;
    int64_t v = value;
    if (v < 0) {
        buffer[len++] = '-';
        v = -v;
    }
    len += WriteUnsigned(static_cast<U128>(v), buffer + len);
    buffer[len] = '\0';
    return len;
}

}  // namespace echolad
