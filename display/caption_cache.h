// SPDX-License-Identifier: GPL-3.0-or-later
// Captions over fixed artwork that stay where they are from one composition
// to the next: a dial's channel number, "синхр." and its lamps, the clock's
// readouts. A composition restores the artwork where the last one drew and
// draws everything again; a caption whose rectangle nothing else touches in
// between holds the same pixels already, so it is neither restored nor drawn.
//
// What the cache keeps true: a slot marked drawn holds in its rectangle
// exactly the pixels its last drawing over the artwork gave, and nothing
// restored or drawn since has touched that rectangle. Whatever changes the
// bitmap behind its back (a restore of the whole artwork, another artwork, a
// resize) is told by Plan's `full`, which makes every slot be drawn again.
//
// A slot is drawn again when the bitmap was restored in full, when what it
// shows (its key) or its rectangle changed, or when anything else restored or
// drawn in this composition (the rectangles given to Plan: a line's bounding
// box, an outline's box) meets its old or new rectangle; and then also every
// slot whose rectangle meets one drawn again. Every other slot keeps its
// pixels: the artwork under it, and the slot drawn over the artwork, are the
// same as last time, and its drawing order among the others does not matter
// because no two of the slots drawn meet it.
//
// GUI thread; fixed capacity, never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/bitmap.h"

namespace echolad {

// What a slot shows, compared exactly: up to 23 bytes of text, or an artwork
// bitmap and its revision.
struct CaptionKey {
    std::array<uint64_t, 4> words{};
    bool cacheable = true;

    static CaptionKey Text(std::string_view text, Colour32 colour) noexcept {
        CaptionKey k;
        if (text.size() > 23) {
            k.cacheable = false;  // too long to compare here: drawn every time
            return k;
        }
        char bytes[24] = {};
        std::memcpy(bytes, text.data(), text.size());
        std::memcpy(k.words.data(), bytes, sizeof bytes);
        k.words[3] = (uint64_t{colour} << 8) | text.size();
        return k;
    }
    static CaptionKey Art(const Bitmap& art) noexcept {
        CaptionKey k;
        k.words[0] = reinterpret_cast<uintptr_t>(&art);
        k.words[1] = art.Revision();
        k.words[3] = 1ull << 63;  // never equal to a text's last word
        return k;
    }
    friend bool operator==(const CaptionKey&, const CaptionKey&) = default;
};

inline bool RectsMeet(const Rect& a, const Rect& b) noexcept {
    return !a.Empty() && !b.Empty() && a.left < b.right && b.left < a.right && a.top < b.bottom &&
           b.top < a.bottom;
}

// The pixels a line from (x0, y0) to (x1, y1) may cover: its bounding box.
inline Rect LineBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) noexcept {
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
}

template <int32_t N>
class CaptionCache {
  public:
    struct Want {
        bool shown = false;
        CaptionKey key{};
        Rect rect{};  // every pixel its drawing may change
    };

    // Decides which slots are drawn again this composition (redraw[i]): full
    // when the bitmap has just been restored in full or is unknown; touched
    // the rectangles of everything else restored or drawn. A slot drawn again
    // that was drawn before is to be restored first (RestoreRect) unless full.
    void Plan(bool full, const std::array<Want, N>& want, const Rect* touched, int32_t count,
              std::array<bool, N>& redraw) const noexcept {
        for (int32_t i = 0; i < N; ++i) {
            const Slot& s = slots_[i];
            const Want& w = want[i];
            bool again = full || s.shown != w.shown || !w.key.cacheable || !(s.key == w.key) ||
                         !(s.rect == w.rect);
            if (!s.shown && !w.shown) again = false;  // nothing there, nothing to draw
            for (int32_t t = 0; t < count && !again; ++t) {
                again = (s.shown && RectsMeet(touched[t], s.rect)) ||
                        (w.shown && RectsMeet(touched[t], w.rect));
            }
            redraw[i] = again;
        }
        // A slot drawn again, or cleared, meets the ones around it.
        for (bool changed = true; changed;) {
            changed = false;
            for (int32_t i = 0; i < N; ++i) {
                if (redraw[i]) continue;
                for (int32_t j = 0; j < N && !redraw[i]; ++j) {
                    if (!redraw[j]) continue;
                    const Rect mine = slots_[i].shown ? slots_[i].rect : Rect{};
                    const Rect theirs[2] = {slots_[j].shown ? slots_[j].rect : Rect{},
                                            want[j].shown ? want[j].rect : Rect{}};
                    if (RectsMeet(mine, theirs[0]) || RectsMeet(mine, theirs[1])) {
                        redraw[i] = true;
                        changed = true;
                    }
                }
            }
        }
    }
    // The rectangle slot i was last drawn in; empty when it shows nothing.
    Rect RestoreRect(int32_t i) const noexcept { return slots_[i].shown ? slots_[i].rect : Rect{}; }
    // Slot i now shows want (drawn in exactly want.rect), or nothing.
    void Record(int32_t i, const Want& want) noexcept {
        slots_[i] = {want.shown, want.key, want.shown ? want.rect : Rect{}};
    }

  private:
    struct Slot {
        bool shown = false;
        CaptionKey key{};
        Rect rect{};
    };
    std::array<Slot, N> slots_{};
};

}  // namespace echolad
