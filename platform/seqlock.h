// SPDX-License-Identifier: GPL-3.0-or-later
// SeqLock<T>: one small value published by one thread and read by others
// without a lock, so that a reader always gets a whole value that was stored
// (never half of one store and half of another).
//
// The value is kept as atomic 32-bit words beside a sequence number that is
// odd while a store is under way. A reader takes the number, copies the
// words, and takes the number again; when the two differ (or the first was
// odd) a store overlapped the copy and the reader tries again. Every access
// is atomic, so the pattern is free of data races in the C++ memory model,
// and every order is carried by an atomic operation itself (no stand-alone
// fence), so a race detector models each one: the words are stored with
// release after the odd mark and loaded with acquire before the second look
// at the number (H.-J. Boehm, "Can seqlocks get along with programming
// language memory models?", 2012). On x86-64 these orders compile to plain
// moves, as relaxed ones would.
//
// A Load that returns the value of a Store happens after that Store: what
// the writer did before the Store is visible to the reader after the Load.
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
        // Relaxed: only the writer stores the sequence, it reads its own value.
        const uint32_t s = sequence_.load(std::memory_order_relaxed);
        // Relaxed: the release stores of the words below carry this odd mark
        // to any reader that takes one of them.
        sequence_.store(s + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kWords; ++i)
            // Release: a reader whose acquire load takes this word sees the odd
            // mark above or a later number in its second look, so it retries
            // unless its first look took this store's even mark below.
            words_[i].store(words[i], std::memory_order_release);
        // Release: a reader that takes this even mark sees every word above and
        // everything this thread did before the Store.
        sequence_.store(s + 2, std::memory_order_release);
    }

    T Load() const noexcept {
        Words words;
        for (;;) {
            // Acquire: the words of the store that left this mark, and what its
            // writer did before it, are visible below.
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            if ((before & 1u) != 0) continue;  // a store is under way
            for (std::size_t i = 0; i < kWords; ++i)
                // Acquire: pairs with the word's release store, so a word of a
                // later store brings that store's odd mark into the second look,
                // and keeps that look after the word loads.
                words[i] = words_[i].load(std::memory_order_acquire);
            // Relaxed: the acquire word loads above order it after them and make
            // it see any store whose word they took.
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
