// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the font file that the bitmaps' text is drawn with, through
// fontconfig: DejaVu Sans (Debian's fonts-dejavu-core) wherever the system
// keeps it, or the face fontconfig offers in its place.
//
// Threads: any thread, but not a real-time one (reads files, allocates).
// The bitmaps call it once per face, when the face is first used.
#pragma once

#include <string>

namespace echolad {

inline constexpr char kTextFontFamily[] = "DejaVu Sans";

// The file of the regular face of family that covers Cyrillic text, as the
// current fontconfig configuration ($FONTCONFIG_FILE, else the system's)
// matches it; "" when fontconfig knows no such face at all.
std::string FindFontFile(const char* family = kTextFontFamily);

// Drops fontconfig's loaded configuration, so that the next search reads
// the configuration files again (tests that change $FONTCONFIG_FILE).
void ReloadFontConfiguration();

}  // namespace echolad
