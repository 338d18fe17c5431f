// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/spectrogram_view.h"

#include <cstring>

#include "display/colour_map.h"

namespace echolad {

SpectrogramView::SpectrogramView() : store_(kStoreWidth, kSpectrumHeight, kBlack) {}

void SpectrogramView::Scroll() noexcept {
    if (start_ + kSpectrumWidth < kStoreWidth) {
        ++start_;
    } else {
        // At the store's end: move the 1023 columns that stay in view to the
        // store's start. The presented window (the old one) is not written.
        const size_t bytes = static_cast<size_t>(kSpectrumWidth - 1) * 4;
        for (int32_t y = 0; y < kSpectrumHeight; ++y) {
            uint32_t* row = store_.Row(y);
            std::memcpy(row, row + start_ + 1, bytes);  // apart: start_ + 1 > 1023
        }
        start_ = 0;
    }
    store_.Touch();
}

void SpectrogramView::DrawColumn(const double* magnitudes, double gain) noexcept {
    const int32_t q = start_ + kSpectrumWidth - 1;
    uint32_t* base = store_.Bits();
    const int32_t stride = store_.Stride();
    for (int32_t k = 0; k < kShownBins; ++k) {
        const double m = magnitudes[k];
        const float colour = m > 0.0 ? static_cast<float>(1.5 * m * gain) : 0.0f;
        uint8_t r = 0, g = 0, b = 0;
        ValueToRGB(r, g, b, colour);
        base[static_cast<size_t>(kSpectrumHeight - 1 - k) * stride + q] = Rgb(r, g, b);
    }
    store_.Touch();
}

void SpectrogramView::PrefetchColumn() const noexcept {
    const int32_t q = start_ + kSpectrumWidth - 1;
    const uint32_t* base = store_.Bits();
    const int32_t stride = store_.Stride();
    for (int32_t y = 0; y < kSpectrumHeight; ++y) {
        __builtin_prefetch(base + static_cast<size_t>(y) * stride + q, 1, 3);  // for writing
    }
}

void SpectrogramView::Present() noexcept {
    presented_ = start_;
}

BitmapView SpectrogramView::Picture() const noexcept {
    return store_.View({start_, 0, start_ + kSpectrumWidth, kSpectrumHeight});
}

BitmapView SpectrogramView::Presented() const noexcept {
    return store_.View({presented_, 0, presented_ + kSpectrumWidth, kSpectrumHeight});
}

int32_t SpectrogramView::ShownScroll(const BitmapView& before, const BitmapView& now) noexcept {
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
