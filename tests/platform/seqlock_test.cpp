// SPDX-License-Identifier: GPL-3.0-or-later
// SeqLock: one writer stores values whose words all derive from one counter
// while readers load them; every value a reader gets must be whole (all its
// words from the same store) and no older than the one it got before. The
// threads race for real, so the TSan build also checks that no access is a
// data race: in particular that a Load returning a Store's value happens
// after it, which the writer's plain (non-atomic) notes show, and which a
// lock whose Load (or Store) takes every access relaxed breaks.
#include "platform/seqlock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace echolad {
namespace {

// Several words, so a torn copy has room to show.
struct Stamp {
    uint64_t count = 0;
    std::array<uint32_t, 6> derived{};  // each a different function of count
};

Stamp Made(uint64_t count) {
    Stamp s;
    s.count = count;
    for (std::size_t i = 0; i < s.derived.size(); ++i)
        s.derived[i] = static_cast<uint32_t>(count * (2 * i + 3)) ^ static_cast<uint32_t>(i);
    return s;
}

bool Whole(const Stamp& s) {
    return s.count == 0 ? s.derived == Stamp{}.derived : s.derived == Made(s.count).derived;
}

TEST(SeqLock, StartsAsZerosAndReturnsWhatWasStored) {
    SeqLock<Stamp> lock;
    EXPECT_EQ(lock.Load().count, 0u);
    EXPECT_TRUE(Whole(lock.Load()));
    lock.Store(Made(41));
    lock.Store(Made(42));
    const Stamp s = lock.Load();
    EXPECT_EQ(s.count, 42u);
    EXPECT_TRUE(Whole(s));
}

// Runs `stores` Stores of Made(1..stores) on this thread against `readers`
// threads that Load until the last is stored; before Store(n) the writer
// calls beforeStore(n), and each reader calls check(reader, value) per Load.
template <class BeforeStore, class Check>
void Race(SeqLock<Stamp>& lock, uint64_t stores, int readers, BeforeStore beforeStore,
          Check check) {
    // relaxed (both): they only start the writer and end the readers' loops;
    // the joins order the rest.
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            started.fetch_add(1, std::memory_order_relaxed);
            do check(r, lock.Load());
            while (!done.load(std::memory_order_relaxed));
        });
    }
    while (started.load(std::memory_order_relaxed) < readers) std::this_thread::yield();
    for (uint64_t n = 1; n <= stores; ++n) {
        beforeStore(n);
        lock.Store(Made(n));
    }
    done.store(true, std::memory_order_relaxed);
    for (auto& t : threads) t.join();
}

TEST(SeqLock, ReadersRacingOneWriterGetWholeValuesInOrder) {
    constexpr uint64_t kStores = 200000;
    constexpr int kReaders = 3;
    SeqLock<Stamp> lock;
    std::vector<uint64_t> loads(kReaders, 0);
    std::vector<uint64_t> torn(kReaders, 0);
    std::vector<uint64_t> backwards(kReaders, 0);
    std::vector<uint64_t> last(kReaders, 0);
    Race(
        lock, kStores, kReaders, [](uint64_t) {},
        [&](int r, const Stamp& s) {
            ++loads[r];
            if (!Whole(s)) ++torn[r];
            if (s.count < last[r]) ++backwards[r];
            last[r] = s.count;
        });
    for (int r = 0; r < kReaders; ++r) {
        SCOPED_TRACE(r);
        EXPECT_GT(loads[r], 0u);
        EXPECT_EQ(torn[r], 0u);
        EXPECT_EQ(backwards[r], 0u);
    }
    EXPECT_EQ(lock.Load().count, kStores);
}

// The writer writes a plain note before each Store; a reader that loads the
// value of Store(n) reads note n without a lock. Correct only if that Load
// happens after Store(n): otherwise the read races the write (TSan reports
// it), and without TSan the note may be seen unwritten.
TEST(SeqLock, WhatTheWriterDidBeforeAStoreIsVisibleAfterTheLoadOfIt) {
    constexpr uint64_t kStores = 20000;
    constexpr int kReaders = 2;
    SeqLock<Stamp> lock;
    std::vector<uint64_t> notes(kStores + 1, 0);  // plain: written once each, before its Store
    std::vector<uint64_t> unseen(kReaders, 0);
    Race(
        lock, kStores, kReaders, [&](uint64_t n) { notes[n] = n * 7 + 1; },
        [&](int r, const Stamp& s) {
            if (s.count != 0 && notes[s.count] != s.count * 7 + 1) ++unseen[r];
        });
    for (int r = 0; r < kReaders; ++r) EXPECT_EQ(unseen[r], 0u) << r;
}

}  // namespace
}  // namespace echolad
