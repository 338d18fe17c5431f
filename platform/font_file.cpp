// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/font_file.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace echolad {

std::string FindFontFile(const char* family) {
    if (FcInit() == FcFalse) return {};
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(),
                                                                          &FcPatternDestroy);
    if (!pattern) return {};
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern.get(), FC_WIDTH, FC_WIDTH_NORMAL);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // The captions are Russian: a face in the family's place must cover it.
    if (FcLangSet* lang = FcLangSetCreate()) {
        FcLangSetAdd(lang, reinterpret_cast<const FcChar8*>("ru"));
        FcPatternAddLangSet(pattern.get(), FC_LANG, lang);
        FcLangSetDestroy(lang);
    }
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
        FcFontMatch(nullptr, pattern.get(), &result), &FcPatternDestroy);
    if (!match || result != FcResultMatch) return {};
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
        return {};
    return reinterpret_cast<const char*>(file);
}

void ReloadFontConfiguration() {
    FcInitReinitialize();
}

}  // namespace echolad
