// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/message_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace echolad {
namespace {

bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

TEST(MessageQueue, KeepsOrderCountsOverflowAndWakes) {
    MessageQueue queue(5);  // rounded up to 8
    EXPECT_FALSE(WaitReadable(queue.WakeFd(), 0));
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_TRUE(queue.Post(0x0A75, i, -static_cast<intptr_t>(i), i * 3));
    EXPECT_FALSE(queue.Post(0x0A75, 99, 0));
    EXPECT_FALSE(queue.Post(0x0A75, 99, 0));
    EXPECT_EQ(queue.OverflowCount(), 2u);
    EXPECT_TRUE(WaitReadable(queue.WakeFd(), 0));

    queue.ClearWake();
    EXPECT_FALSE(WaitReadable(queue.WakeFd(), 0));
    PostedMessage m;
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(queue.Take(m));
        EXPECT_EQ(m.message, 0x0A75u);
        EXPECT_EQ(m.wParam, i);
        EXPECT_EQ(m.lParam, -static_cast<intptr_t>(i));
        EXPECT_EQ(m.sequence, i * 3);
    }
    EXPECT_FALSE(queue.Take(m));
    // The ring wraps: the freed slots take new messages.
    EXPECT_TRUE(queue.Post(0x0A74, 7, 0));
    EXPECT_TRUE(WaitReadable(queue.WakeFd(), 0));
    ASSERT_TRUE(queue.Take(m));
    EXPECT_EQ(m.message, 0x0A74u);
}

// Several producers race a consumer that sleeps on the wake-up descriptor, as
// the GUI thread does. Every message is either taken or counted as overflow,
// each producer's messages arrive in order and no wake-up is lost (a lost one
// shows as a poll timeout while messages are pending).
TEST(MessageQueue, QuietMessagesWakeOnlyEveryNth) {
    MessageQueue queue(64);
    queue.SetWakeEvery(0x0A75, 4);
    PostedMessage m;
    for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(queue.Post(0x0A75, i, 0));
            EXPECT_FALSE(WaitReadable(queue.WakeFd(), 0)) << "round " << round << " post " << i;
        }
        EXPECT_TRUE(queue.Post(0x0A75, 3, 0));
        EXPECT_TRUE(WaitReadable(queue.WakeFd(), 0));
        // A drain without a wake-up (the consumer's own clock) also starts the count again.
        if (round == 1) {
            queue.ClearWake();
            for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(queue.Take(m));
            EXPECT_TRUE(queue.Post(0x0A75, 0, 0));
            EXPECT_FALSE(WaitReadable(queue.WakeFd(), 0));
            queue.ClearWake();
            ASSERT_TRUE(queue.Take(m));
            continue;
        }
        queue.ClearWake();
        for (uint32_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(queue.Take(m));
            EXPECT_EQ(m.wParam, i);
        }
        EXPECT_FALSE(queue.Take(m));
    }
    // Other messages wake at once, and every = 1 restores waking on every post.
    EXPECT_TRUE(queue.Post(0x0A74, 0, 0));
    EXPECT_TRUE(WaitReadable(queue.WakeFd(), 0));
    queue.ClearWake();
    ASSERT_TRUE(queue.Take(m));
    queue.SetWakeEvery(0x0A75, 1);
    EXPECT_TRUE(queue.Post(0x0A75, 0, 0));
    EXPECT_TRUE(WaitReadable(queue.WakeFd(), 0));
}

TEST(MessageQueue, ProducersRaceConsumer) {
    constexpr int kProducers = 4;
    constexpr uint32_t kPerProducer = 20000;
    MessageQueue queue(64);
    std::atomic<int> running{kProducers};
    std::vector<uint64_t> rejected(kProducers, 0);

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < kPerProducer; ++i) {
                if (!queue.Post(0x0A75, static_cast<uintptr_t>(p), 0, i)) ++rejected[p];
                if ((i & 255) == 0) std::this_thread::yield();
            }
            running.fetch_sub(1, std::memory_order_release);
        });
    }

    std::vector<int64_t> last(kProducers, -1);
    uint64_t taken = 0;
    int timeouts = 0;
    bool orderOk = true;
    const auto account = [&](const PostedMessage& m) {
        ++taken;
        const auto p = static_cast<int>(m.wParam);
        if (static_cast<int64_t>(m.sequence) <= last[p]) orderOk = false;
        last[p] = m.sequence;
    };
    for (;;) {
        const bool producersDone = running.load(std::memory_order_acquire) == 0;
        if (!WaitReadable(queue.WakeFd(), producersDone ? 0 : 2000)) {
            if (producersDone) break;
            // Quiet producers (a busy machine) are no fault. A message that
            // waits without its wake-up is, once a producer preempted between
            // its push and its signal has had ample time to signal.
            if (WaitReadable(queue.WakeFd(), 20000)) continue;
            PostedMessage m;
            if (queue.Take(m)) {
                ++timeouts;
                account(m);
            }
            continue;
        }
        queue.ClearWake();
        PostedMessage m;
        while (queue.Take(m)) account(m);
    }
    for (auto& t : producers) t.join();
    // Whatever was published after the last wake must still be there.
    PostedMessage m;
    EXPECT_FALSE(queue.Take(m));

    uint64_t rejectedTotal = 0;
    for (uint64_t r : rejected) rejectedTotal += r;
    EXPECT_TRUE(orderOk);
    EXPECT_EQ(timeouts, 0);
    EXPECT_EQ(rejectedTotal, queue.OverflowCount());
    EXPECT_EQ(taken + rejectedTotal, uint64_t{kProducers} * kPerProducer);
}

// With producers that retry, nothing is lost: every sequence number arrives.
TEST(MessageQueue, RetryingProducersLoseNothing) {
    constexpr int kProducers = 3;
    constexpr uint32_t kPerProducer = 20000;
    MessageQueue queue(16);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < kPerProducer; ++i) {
                while (!queue.Post(1, static_cast<uintptr_t>(p), static_cast<intptr_t>(i)))
                    std::this_thread::yield();
            }
        });
    }
    std::vector<uint32_t> next(kProducers, 0);
    uint64_t taken = 0;
    while (taken < uint64_t{kProducers} * kPerProducer) {
        PostedMessage m;
        if (!queue.Take(m)) {
            std::this_thread::yield();
            continue;
        }
        ++taken;
        ASSERT_EQ(static_cast<uint32_t>(m.lParam), next[m.wParam]);
        ++next[m.wParam];
    }
    for (auto& t : producers) t.join();
    for (uint32_t n : next) EXPECT_EQ(n, kPerProducer);
}

}  // namespace
}  // namespace echolad
