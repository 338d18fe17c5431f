// SPDX-License-Identifier: GPL-3.0-or-later
// What a view drew over fixed artwork (lines and rectangles), so that the next
// redraw puts the artwork back only where it was drawn over instead of
// copying the whole picture. The result is pixel for pixel a fresh copy of
// the artwork. GUI thread; fixed capacity, never allocates.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/bitmap.h"

namespace echolad {

class OverlayLog {
  public:
    void AddLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1) noexcept {
        Add({true, {x0, y0, x1, y1}});
    }
    void AddRect(const Rect& r) noexcept { Add({false, r}); }

    // Brings target back to art: all of it the first time, after an overflow
    // of the log or when art (its address or revision) changed; else only
    // the logged pixels. Empties the log. Returns false when only the logged
    // pixels were restored; true when target was restored in full, or could
    // not be (a size other than art's) and holds what it held.
    bool Restore(Bitmap& target, const Bitmap& art) noexcept {
        if (!valid_ || overflow_ || art_ != &art || artRevision_ != art.Revision() ||
            target.Width() != art.Width() || target.Height() != art.Height()) {
            if (target.Width() == art.Width() && target.Height() == art.Height()) {
                target.Assign(art);  // same size: a copy, no allocation
            }
            art_ = &art;
            artRevision_ = art.Revision();
            valid_ = target.Width() == art.Width() && target.Height() == art.Height();
            count_ = 0;
            overflow_ = false;
            return true;
        }
        for (int32_t i = 0; i < count_; ++i) {
            const Entry& e = entries_[i];
            if (e.line) {
                target.CopyLine(e.r.left, e.r.top, e.r.right, e.r.bottom, art);
            } else {
                target.CopyRect(e.r, art);
            }
        }
        count_ = 0;
        overflow_ = false;
        return false;
    }

    // The boxes of the pixels logged so far (a line's bounding box, a
    // rectangle as given), into out (room for max); returns how many.
    int32_t Boxes(Rect* out, int32_t max) const noexcept {
        int32_t n = 0;
        for (int32_t i = 0; i < count_ && n < max; ++i) {
            const Entry& e = entries_[i];
            out[n++] =
                e.line ? Rect{std::min(e.r.left, e.r.right), std::min(e.r.top, e.r.bottom),
                              std::max(e.r.left, e.r.right) + 1, std::max(e.r.top, e.r.bottom) + 1}
                       : e.r;
        }
        return n;
    }

  private:
    struct Entry {
        bool line;
        Rect r;  // a line's end points as (left, top) and (right, bottom)
    };
    void Add(const Entry& e) noexcept {
        if (count_ < static_cast<int32_t>(entries_.size())) {
            entries_[count_++] = e;
        } else {
            overflow_ = true;
        }
    }
    std::array<Entry, 32> entries_{};
    int32_t count_ = 0;
    bool overflow_ = false;
    bool valid_ = false;
    const Bitmap* art_ = nullptr;
    uint64_t artRevision_ = 0;
};

}  // namespace echolad
