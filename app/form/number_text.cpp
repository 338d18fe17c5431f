// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/number_text.h"

#include <charconv>

namespace echolad {

std::string FormatFixed(long double value, int decimals) {
    char text[128];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) return "?";  // only for values beyond 10^120
    return std::string(text, result.ptr);
}

std::string FormatInteger(int64_t value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace echolad
