// SPDX-License-Identifier: GPL-3.0-or-later
// The one channel count: the program captures, shows and records this many
// input channels (channel c, 1-based in the window, is index c - 1 of every
// per-channel array). Every per-channel array and loop is sized by it.
#pragma once

namespace echolad {

inline constexpr int kChannelCount = 8;

}  // namespace echolad
