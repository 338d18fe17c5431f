// SPDX-License-Identifier: GPL-3.0-or-later
// SeqLock<T>: one small value published by one thread and read by others
// without a lock, so that a reader always gets a whole value that was stored
// (never half of one store and half of another).
//
// The value is kept as atomic 32-bit words beside a sequence number that is
// odd while a store is under way. A reader takes the number, copies the
// words, and takes the number again; when the two differ (or the first was
// odd) a store overlapped the copy and the reader tries again. Every access
// is atomic, so the pattern is free of data races in the C++ memory model
// (it is the fence-based form of H.-J. Boehm, "Can seqlocks get along with
// programming language memory models?", 2012).
//
// Threads:
//   Store - one writer at a time. The writer may change (the window thread
//           before a driver's thread starts, that thread while it runs) when
//           something else orders the two, such as the thread's start or
//           join. Never allocates, locks or blocks; real-time safe.
//   Load  - any thread, any number at once. Never allocates or locks; it
//           spins only while a store is under way (a few word stores, unless
//           the writer is preempted in the middle of one). Real-time safe on
//           the writer's own thread, where no store can be under way.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace echolad {

template <class T>
class SeqLock {
    // T is copied word by word: plain data without padding.
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(sizeof(T) % sizeof(uint32_t) == 0, "T must be a whole number of 32-bit words");

  public:
    // Holds a T whose bytes are all zero until the first Store.
    SeqLock() = default;
    SeqLock(const SeqLock&) = delete;
    SeqLock& operator=(const SeqLock&) = delete;

    void Store(const T& value) noexcept {
        const Words words = std::bit_cast<Words>(value);
        // relaxed: only the writer stores the sequence, it reads its own value.
        const uint32_t s = sequence_.load(std::memory_order_relaxed);
        // relaxed: the release fence below orders this odd mark before the words.
        sequence_.store(s + 1, std::memory_order_relaxed);
        // release fence: a reader whose copy takes any word stored below also
        // sees the odd mark in its second look, and retries.
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < kWords; ++i)
            // relaxed: ordered by the fence above and the release store below.
            words_[i].store(words[i], std::memory_order_relaxed);
        // release: a reader that takes this even mark sees every word above.
        sequence_.store(s + 2, std::memory_order_release);
    }

    T Load() const noexcept {
        Words words;
        for (;;) {
            // acquire: the words of the store that left this mark are visible below.
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            if ((before & 1u) != 0) continue;  // a store is under way
            for (std::size_t i = 0; i < kWords; ++i)
                // relaxed: the second look at the sequence tells whether they belong together.
                words[i] = words_[i].load(std::memory_order_relaxed);
            // acquire fence: the word loads above come before the second look
            // (pairs with the writer's release fence).
            std::atomic_thread_fence(std::memory_order_acquire);
            // relaxed: ordered after the word loads by the fence above.
            if (sequence_.load(std::memory_order_relaxed) == before) break;
        }
        return std::bit_cast<T>(words);
    }

  private:
    static constexpr std::size_t kWords = sizeof(T) / sizeof(uint32_t);
    using Words = std::array<uint32_t, kWords>;
    std::atomic<uint32_t> sequence_{0};
    std::array<std::atomic<uint32_t>, kWords> words_{};
};

}  // namespace echolad
