// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tick_timer.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/monotonic_clock.h"

namespace echolad {

namespace {

constexpr uint32_t kTimerErrNoCanDo = 97;  // TIMERR_NOCANDO

struct Timer {
    uint32_t id = 0;
    int64_t periodNs = 0;
    bool periodic = true;
    TimerCallback callback = nullptr;
    uintptr_t user = 0;
    // Set by TimeKillEvent, read by the timer thread after every sleep.
    // Relaxed is enough: the join in TimeKillEvent orders everything after.
    std::atomic<bool> stop{false};
    std::thread thread;
};

// The table of running timers; only TimeSetEvent and TimeKillEvent touch it
// (never the timer threads), under this mutex. Both are never destroyed: a
// process that ends with a timer running (exit() from inside the toolkit when
// the X server goes away) must not destroy a joinable thread, which would end
// it in std::terminate; the running threads simply end with the process.
std::mutex& TableMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<uint32_t, std::unique_ptr<Timer>>& Table() {
    static auto* t = new std::map<uint32_t, std::unique_ptr<Timer>>;
    return *t;
}
uint32_t nextId = 1;

void Run(Timer* t) {
    int64_t deadline = MonotonicNanos() + t->periodNs;
    for (;;) {
        SleepUntilNanos(deadline);
        // Relaxed: a lone stop request; nothing is published through it.
        if (t->stop.load(std::memory_order_relaxed)) return;
        t->callback(t->id, 0, t->user, 0, 0);
        if (!t->periodic) return;
        deadline += t->periodNs;
        const int64_t now = MonotonicNanos();
        if (now - deadline > kMaxCatchUpTicks * t->periodNs) deadline = now + t->periodNs;
    }
}

}  // namespace

uint32_t TimeSetEvent(uint32_t delayMs, uint32_t /*resolutionMs*/, TimerCallback callback,
                      uintptr_t user, uint32_t flags) {
    if (delayMs == 0 || callback == nullptr) return 0;
    std::lock_guard<std::mutex> lock(TableMutex());
    auto timer = std::make_unique<Timer>();
    timer->id = nextId++;
    if (nextId == 0) nextId = 1;
    timer->periodNs = int64_t{delayMs} * 1000000;
    timer->periodic = (flags & TIME_PERIODIC) != 0;
    timer->callback = callback;
    timer->user = user;
    try {
        timer->thread = std::thread(Run, timer.get());
    } catch (...) {
        return 0;
    }
    const uint32_t id = timer->id;
    Table().emplace(id, std::move(timer));
    return id;
}

uint32_t TimeKillEvent(uint32_t id) {
    std::unique_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto it = Table().find(id);
        if (it == Table().end()) return kTimerErrNoCanDo;
        timer = std::move(it->second);
        Table().erase(it);
    }
    timer->stop.store(true, std::memory_order_relaxed);  // see Timer::stop
    if (timer->thread.joinable()) timer->thread.join();
    return 0;
}

}  // namespace echolad
