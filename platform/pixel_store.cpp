// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pixel_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace echolad {
namespace {

// Every shared mapping alive, for FindSharedPixels.
std::mutex gMappingsLock;
std::vector<const PixelStore::Mapping*> gMappings;
uint64_t gLastId = 0;

}  // namespace

std::unique_ptr<PixelStore::Mapping> PixelStore::Mapping::Create(size_t count) {
    if (count == 0) return nullptr;
    const size_t bytes = count * sizeof(uint32_t);
    const int fd = memfd_create("echolad-pixels", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto m = std::make_unique<Mapping>();
    m->pixels = static_cast<uint32_t*>(memory);
    m->count = count;
    m->fd = fd;
    const std::lock_guard<std::mutex> lock(gMappingsLock);
    m->id = ++gLastId;
    gMappings.push_back(m.get());
    return m;
}

PixelStore::Mapping::~Mapping() {
    {
        const std::lock_guard<std::mutex> lock(gMappingsLock);
        gMappings.erase(std::remove(gMappings.begin(), gMappings.end(), this), gMappings.end());
    }
    munmap(pixels, count * sizeof(uint32_t));
    close(fd);
}

bool FindSharedPixels(const void* p, SharedPixels* out) {
    const auto* byte = static_cast<const uint8_t*>(p);
    const std::lock_guard<std::mutex> lock(gMappingsLock);
    for (const PixelStore::Mapping* m : gMappings) {
        const auto* base = reinterpret_cast<const uint8_t*>(m->pixels);
        const size_t bytes = m->count * sizeof(uint32_t);
        if (byte >= base && byte < base + bytes) {
            *out = {m->fd, base, bytes, m->id};
            return true;
        }
    }
    return false;
}

PixelStore::PixelStore(const PixelStore& other)
    : plain_(other.data(), other.data() + other.size()) {}

PixelStore& PixelStore::operator=(const PixelStore& other) {
    if (this == &other) return *this;
    if (shared_) {
        if (shared_->count != other.size()) shared_ = Mapping::Create(other.size());
        if (shared_) {
            std::copy(other.data(), other.data() + other.size(), shared_->pixels);
            return *this;
        }
    }
    plain_.assign(other.data(), other.data() + other.size());
    return *this;
}

PixelStore::~PixelStore() = default;

void PixelStore::assign(size_t n, uint32_t fill) {
    if (shared_) {
        if (shared_->count != n) shared_ = Mapping::Create(n);
        if (shared_) {
            std::fill(shared_->pixels, shared_->pixels + n, fill);
            return;
        }
    }
    plain_.assign(n, fill);
}

bool PixelStore::Share() {
    if (shared_) return true;
    std::unique_ptr<Mapping> m = Mapping::Create(plain_.size());
    if (!m) return false;
    std::copy(plain_.begin(), plain_.end(), m->pixels);
    shared_ = std::move(m);
    plain_ = {};
    return true;
}

}  // namespace echolad
