// SPDX-License-Identifier: GPL-3.0-or-later
// Bounded multi-producer single-consumer ring after Dmitry Vyukov's bounded
// queue: every slot carries a sequence number that tells a producer whether
// the slot is free for its ticket and tells the consumer whether the message
// in it has been published.
#include "platform/message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

namespace echolad {

namespace {

std::size_t RoundUpToPowerOfTwo(std::size_t value) {
    std::size_t result = 2;
    while (result < value) result <<= 1;
    return result;
}

// Keeps the producers' ticket counter off the consumer's cache line.
constexpr std::size_t kCacheLine = 64;

}  // namespace

struct MessageQueue::Impl {
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        PostedMessage message;
    };

    explicit Impl(std::size_t capacity)
        : mask(RoundUpToPowerOfTwo(capacity) - 1), slots(new Slot[mask + 1]) {
        for (std::size_t i = 0; i <= mask; ++i) {
            // Relaxed: no other thread sees the queue before construction ends.
            slots[i].sequence.store(i, std::memory_order_relaxed);
        }
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }

    ~Impl() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    const std::size_t mask;
    std::unique_ptr<Slot[]> slots;
    int wakeFd = -1;

    // Producers' next ticket.
    alignas(kCacheLine) std::atomic<std::size_t> enqueuePos{0};
    // True while an eventfd write is done or on its way since the last ClearWake.
    alignas(kCacheLine) std::atomic<bool> wakePending{false};
    std::atomic<uint64_t> overflowCount{0};
    // SetWakeEvery's message and count, and the quiet posts since ClearWake.
    std::atomic<uint32_t> quietMessage{0};
    std::atomic<uint32_t> quietEvery{1};
    alignas(kCacheLine) std::atomic<uint32_t> quietPosts{0};
    // Consumer only.
    alignas(kCacheLine) std::size_t dequeuePos = 0;
};

MessageQueue::MessageQueue(std::size_t capacity) : impl_(std::make_unique<Impl>(capacity)) {}

MessageQueue::~MessageQueue() = default;

bool MessageQueue::Post(uint32_t message, uintptr_t wParam, intptr_t lParam,
                        uint32_t sequence) noexcept {
    Impl& q = *impl_;
    // Relaxed: the ticket is only a guess; the slot's sequence decides.
    std::size_t pos = q.enqueuePos.load(std::memory_order_relaxed);
    Impl::Slot* slot = nullptr;
    for (;;) {
        slot = &q.slots[pos & q.mask];
        // Acquire: pairs with the consumer's release after it read the slot,
        // so our write below cannot overtake its read.
        const std::size_t seq = slot->sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::ptrdiff_t>(seq - pos);
        if (diff == 0) {
            // Relaxed: the CAS only hands out the ticket; the slot's sequence
            // carries the ordering of the message itself.
            if (q.enqueuePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
        } else if (diff < 0) {
            // Relaxed: a statistic, read by the GUI thread for display only.
            q.overflowCount.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            // Relaxed: another producer took this ticket; take a fresh guess.
            pos = q.enqueuePos.load(std::memory_order_relaxed);
        }
    }
    slot->message.message = message;
    slot->message.wParam = wParam;
    slot->message.lParam = lParam;
    slot->message.sequence = sequence;
    // Release: publishes the message fields to the consumer's acquire load.
    slot->sequence.store(pos + 1, std::memory_order_release);

    // Relaxed: these only decide whether to wake; the message itself is
    // published by the slot's sequence, and a wake-up left out when a count
    // races a ClearWake is made up by the consumer's own clock.
    if (message == q.quietMessage.load(std::memory_order_relaxed) &&
        q.quietPosts.fetch_add(1, std::memory_order_relaxed) + 1 <
            q.quietEvery.load(std::memory_order_relaxed)) {
        return true;
    }
    // Acquire-release: the release half makes our publication visible to a consumer
    // whose ClearWake exchange reads this true; the acquire half orders us
    // after the consumer's last clear.
    if (!q.wakePending.exchange(true, std::memory_order_acq_rel)) {
        const uint64_t one = 1;
        // Non-blocking eventfd; EAGAIN only when the counter is saturated,
        // and then the descriptor is readable anyway.
        [[maybe_unused]] const ssize_t written = ::write(q.wakeFd, &one, sizeof one);
    }
    return true;
}

bool MessageQueue::Take(PostedMessage& out) noexcept {
    Impl& q = *impl_;
    Impl::Slot& slot = q.slots[q.dequeuePos & q.mask];
    // Acquire: pairs with the producer's release store that published the slot.
    const std::size_t seq = slot.sequence.load(std::memory_order_acquire);
    if (seq != q.dequeuePos + 1) return false;  // empty, or claimed but not yet published
    out = slot.message;
    // Release: our read of the fields happens before a producer reuses the slot.
    slot.sequence.store(q.dequeuePos + q.mask + 1, std::memory_order_release);
    ++q.dequeuePos;
    return true;
}

int MessageQueue::WakeFd() const noexcept {
    return impl_->wakeFd;
}

void MessageQueue::ClearWake() noexcept {
    Impl& q = *impl_;
    // The descriptor is read before the flag is cleared: a producer that sets
    // the flag after the clear writes the descriptor after our read, so its
    // wake-up survives; clearing first would let this read swallow the write
    // of a producer that set the flag before the clear, and a later producer
    // that finds the flag set would then not wake us.
    uint64_t counter = 0;
    [[maybe_unused]] const ssize_t got = ::read(q.wakeFd, &counter, sizeof counter);
    // Acquire-release: reading a producer's true synchronises with its publication,
    // so the drain that follows sees every message whose wake-up we clear.
    q.wakePending.exchange(false, std::memory_order_acq_rel);
    // Relaxed: a count for the wake-up decision only (see Post).
    q.quietPosts.store(0, std::memory_order_relaxed);
}

void MessageQueue::Wake() noexcept {
    Impl& q = *impl_;
    // Acq_rel as in Post: a later ClearWake reads the descriptor written here.
    if (!q.wakePending.exchange(true, std::memory_order_acq_rel)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(q.wakeFd, &one, sizeof one);
    }
}

void MessageQueue::SetWakeEvery(uint32_t message, uint32_t every) noexcept {
    Impl& q = *impl_;
    // Relaxed: a producer that still sees the old values wakes the consumer
    // once too often or once too late, which the consumer's clock covers.
    q.quietMessage.store(message, std::memory_order_relaxed);
    q.quietEvery.store(every < 1 ? 1 : every, std::memory_order_relaxed);
}

uint64_t MessageQueue::OverflowCount() const noexcept {
    // Relaxed: a statistic.
    return impl_->overflowCount.load(std::memory_order_relaxed);
}

}  // namespace echolad
