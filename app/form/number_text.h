// SPDX-License-Identifier: GPL-3.0-or-later
// Number formatting for the window's captions. Locale-free: the decimal
// separator is always ".", whatever the user's locale (std::to_chars never
// reads the locale). Any thread; allocates the returned string.
#pragma once

#include <cstdint>
#include <string>

namespace echolad {

// Fixed point with `decimals` digits after the point, as "%1.<decimals>f"
// prints it: correctly rounded from the binary value, at least one digit
// before the point, a leading "-" when negative.
std::string FormatFixed(long double value, int decimals);

// A decimal integer with a leading "-" when negative.
std::string FormatInteger(int64_t value);

}  // namespace echolad
