// SPDX-License-Identifier: GPL-3.0-or-later
// Posting messages to the main window: our stand-in for the platform's
// "post a message to a window handle".
//
// Threads:
//   Post      - any thread, including real-time ones: lock-free, never
//               allocates, never blocks; its only system call is the wake-up
//               (one eventfd write). When the queue is full the message is
//               dropped and counted, Post returns false.
//   Take      - the one consumer thread (the GUI thread), never swapped.
//   WakeFd    - readable while messages may be pending; the Qt shell watches
//               it with a QSocketNotifier and drains with Take.
//   SetWakeEvery - the consumer, any time.
//   construction and destruction - GUI thread, no concurrent Post/Take.
// Messages posted by one thread are taken in the order they were posted.
// Take may return false while a post is half done (slot taken, message not yet
// published) even if later posts are complete; that post's wake-up follows, so
// a consumer that drains on every wake-up misses nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace echolad {

struct PostedMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    uint32_t sequence = 0;  // extra word: the intake's pass number for WM_BLOCK_READY
};

class MessageQueue {
  public:
    // capacity is rounded up to a power of two. Allocates; GUI thread.
    explicit MessageQueue(std::size_t capacity = 4096);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t sequence = 0) noexcept;
    bool Take(PostedMessage& out) noexcept;

    int WakeFd() const noexcept;
    // Consumer: clears the wake-up before draining, so a Post that lands
    // during the drain wakes the consumer again.
    void ClearWake() noexcept;
    // Consumer: makes the wake-up readable again, for a consumer that leaves
    // messages in the queue to let its event loop run (a bounded drain).
    void Wake() noexcept;

    // Posts of `message` wake the consumer only once `every` of them have been
    // posted since the last ClearWake (other messages wake at once, as do all
    // with every = 1, the default). A consumer that sets every > 1 also drains
    // on a clock of its own: the quiet posts wait for it.
    void SetWakeEvery(uint32_t message, uint32_t every) noexcept;

    uint64_t OverflowCount() const noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The main window's handle, as drivers and the intake receive it.
using WindowHandle = MessageQueue*;

}  // namespace echolad
