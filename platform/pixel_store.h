// SPDX-License-Identifier: GPL-3.0-or-later
// The pixels of a bitmap: on the heap, or, once Share() has moved them, in
// memory the display server can map as well (a memory file mapped here), so
// that a picture is put on the screen from its own pixels without a copy.
// FindSharedPixels tells the display side which memory file holds a given
// pixel, and where.
//
// A copy of a store is on the heap; a store keeps its kind through assign
// and copy assignment; a move takes the memory along.
//
// Threads: a store is used by one thread at a time; FindSharedPixels and the
// stores' creation and destruction may run on any thread (one lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace echolad {

class PixelStore {
  public:
    PixelStore() = default;
    PixelStore(const PixelStore& other);
    PixelStore& operator=(const PixelStore& other);
    PixelStore(PixelStore&&) noexcept = default;
    PixelStore& operator=(PixelStore&&) noexcept = default;
    ~PixelStore();

    // n pixels, each fill (allocates when n differs from the size).
    void assign(size_t n, uint32_t fill);
    uint32_t* data() noexcept;
    const uint32_t* data() const noexcept;
    size_t size() const noexcept;

    // Moves the pixels into memory the display server can map, keeping them;
    // false (and nothing changes) where the system does not offer it.
    bool Share();
    bool Shared() const noexcept { return shared_ != nullptr; }

    struct Mapping;

  private:
    std::vector<uint32_t> plain_;
    std::unique_ptr<Mapping> shared_;
};

struct PixelStore::Mapping {
    uint32_t* pixels = nullptr;
    size_t count = 0;  // pixels
    int fd = -1;       // the memory file
    uint64_t id = 0;   // unique for the process's life
    static std::unique_ptr<Mapping> Create(size_t count);
    ~Mapping();
};

inline uint32_t* PixelStore::data() noexcept {
    return shared_ ? shared_->pixels : plain_.data();
}
inline const uint32_t* PixelStore::data() const noexcept {
    return shared_ ? shared_->pixels : plain_.data();
}
inline size_t PixelStore::size() const noexcept {
    return shared_ ? shared_->count : plain_.size();
}

// The shared memory that holds the byte at p: its memory file (owned by the
// store: dup it to keep it), its first byte, its length and its id.
struct SharedPixels {
    int fd = -1;
    const uint8_t* base = nullptr;
    size_t bytes = 0;
    uint64_t id = 0;
};
bool FindSharedPixels(const void* p, SharedPixels* out);

}  // namespace echolad
