// SPDX-License-Identifier: GPL-3.0-or-later
// Number texts of the views without the C library's formatter (which costs
// far more than the rest of a dial): the same characters as printf's "%.1Lf"
// and "%d", written into a caller's buffer. Any thread; allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace echolad {

// value with one decimal, rounded exactly as printf does (the exact binary
// value, ties to even), '-' for negative values including those that round
// to zero and -0.0; "nan"/"inf" as printf. buffer needs 48 bytes. Returns the
// length.
size_t FormatOneDecimal(long double value, char* buffer) noexcept;
// Decimal integer. buffer needs 12 bytes. Returns the length.
size_t FormatInt(int32_t value, char* buffer) noexcept;

}  // namespace echolad
