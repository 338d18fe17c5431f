// SPDX-License-Identifier: GPL-3.0-or-later
// SeqLock: one writer stores values whose words all derive from one counter
// while readers load them; every value a reader gets must be whole (all its
// words from the same store) and no older than the one it got before. The
// threads race for real, so the TSan build also checks that no access is a
// data race.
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

TEST(SeqLock, ReadersRacingOneWriterGetWholeValuesInOrder) {
    constexpr uint64_t kStores = 200000;
    constexpr int kReaders = 3;
    SeqLock<Stamp> lock;
    // relaxed (both): they only start the writer and end the readers' loops;
    // the joins order the rest.
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::vector<uint64_t> loads(kReaders, 0);
    std::vector<uint64_t> torn(kReaders, 0);
    std::vector<uint64_t> backwards(kReaders, 0);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            uint64_t last = 0;
            started.fetch_add(1, std::memory_order_relaxed);
            do {
                const Stamp s = lock.Load();
                ++loads[r];
                if (!Whole(s)) ++torn[r];
                if (s.count < last) ++backwards[r];
                last = s.count;
            } while (!done.load(std::memory_order_relaxed));
        });
    }
    while (started.load(std::memory_order_relaxed) < kReaders) std::this_thread::yield();
    for (uint64_t n = 1; n <= kStores; ++n) lock.Store(Made(n));
    done.store(true, std::memory_order_relaxed);
    for (auto& t : readers) t.join();
    for (int r = 0; r < kReaders; ++r) {
        SCOPED_TRACE(r);
        EXPECT_GT(loads[r], 0u);
        EXPECT_EQ(torn[r], 0u);
        EXPECT_EQ(backwards[r], 0u);
    }
    EXPECT_EQ(lock.Load().count, kStores);
}

}  // namespace
}  // namespace echolad
