// SPDX-License-Identifier: GPL-3.0-or-later
// What every driver here answers alike: the eight inputs the host asks for,
// the buffer sizes, the sizes of the interface's fixed strings.
//
// Threads: constants, and a pure function any thread may call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "shared_state/channel_count.h"

namespace echolad {

// The host asks for input channels 0..7, the program's channels, so every
// driver offers that many inputs.
inline constexpr int kDriverInputs = kChannelCount;

// The buffer size the program expects (its buffer label is grey at this size
// and red at any other); drivers whose size can be chosen start with it.
inline constexpr int32_t kDefaultBufferFrames = 512;
// The range of buffer sizes the drivers with a choice of size accept.
inline constexpr int32_t kDriverMinBufferFrames = 64;
inline constexpr int32_t kDriverMaxBufferFrames = 8192;

// Sizes, zero included, of the strings getDriverName and getErrorMessage fill.
inline constexpr std::size_t kDriverNameSize = 32;
inline constexpr std::size_t kErrorMessageSize = 124;

// Copies text into an interface string of `size` bytes with its zero,
// cutting on a UTF-8 character boundary.
inline void CopyInterfaceString(const std::string& text, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    std::size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace echolad
