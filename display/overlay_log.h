// What a view drew over fixed artwork (lines and rectangles), so that the next
// redraw puts the artwork back only where it was drawn over instead of
// copying the whole picture. The result is pixel for pixel a fresh copy of
// the artwork. GUI thread; fixed capacity, never allocates.
#pragma once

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
    // the logged pixels. Empties the log.
    void Restore(Bitmap& target, const Bitmap& art) noexcept {
        if (!valid_ || overflow_ || art_ != &art || artRevision_ != art.Revision() ||
            target.Width() != art.Width() || target.Height() != art.Height()) {
            if (target.Width() == art.Width() && target.Height() == art.Height()) {
                target.Assign(art);  // same size: a copy, no allocation
            }
            art_ = &art;
            artRevision_ = art.Revision();
            valid_ = target.Width() == art.Width() && target.Height() == art.Height();
        } else {
            for (int32_t i = 0; i < count_; ++i) {
                const Entry& e = entries_[i];
                if (e.line) {
                    target.CopyLine(e.r.left, e.r.top, e.r.right, e.r.bottom, art);
                } else {
                    target.CopyRect(e.r, art);
                }
            }
        }
        count_ = 0;
        overflow_ = false;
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
