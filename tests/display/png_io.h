// SPDX-License-Identifier: GPL-3.0-or-later
// PNG files of bitmaps for the reference pictures (tests and the tool that
// regenerates them). Opaque RGB, 8 bits per channel.
#pragma once

#include <string>

#include "platform/bitmap.h"

namespace echolad::testing {

bool WritePng(const std::string& path, const BitmapView& view);
// Reads an RGB or RGBA PNG into out (opaque); false when the file is missing
// or unreadable.
bool ReadPng(const std::string& path, Bitmap& out);

}  // namespace echolad::testing
