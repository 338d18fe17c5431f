#include "display/spectrum_scroll.h"

namespace echolad {

int32_t ImageSpectrumScroll(const BitmapView& before, const BitmapView& now) noexcept {
    if (before.bits == nullptr || now.bits == nullptr) return -1;
    if (before.width != now.width || before.height != now.height ||
        before.strideBytes != now.strideBytes || now.width <= 1) {
        return -1;
    }
    // A window on the wide store has rows at least twice its width apart; the
    // scope's bitmap (the other picture ImageSpectrum shows) is a bitmap of
    // its own, rows one width (plus padding) apart.
    const int64_t rowBytes = static_cast<int64_t>(now.width) * 4;
    if (now.strideBytes < 2 * rowBytes) return -1;
    // Compared as addresses: the two views may belong to different stores.
    const int64_t moved = static_cast<int64_t>(reinterpret_cast<uintptr_t>(now.bits)) -
                          static_cast<int64_t>(reinterpret_cast<uintptr_t>(before.bits));
    if (moved <= 0 || moved >= rowBytes || moved % 4 != 0) return -1;
    const int64_t columns = moved / 4;
    // One presentation per scroll: the revisions are exactly as far apart as
    // the windows. Any other distance means a jump back to the store's start
    // in between, or a picture changed otherwise.
    if (now.revision <= before.revision ||
        now.revision - before.revision != static_cast<uint64_t>(columns)) {
        return -1;
    }
    return static_cast<int32_t>(columns);
}

}  // namespace echolad
