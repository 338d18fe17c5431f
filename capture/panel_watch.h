// SPDX-License-Identifier: GPL-3.0-or-later
// Watches a driver's control panel program while it runs beside the window:
// a thread of its own waits on the descriptor the driver handed out
// (capture/panel_process.h) and posts WM_PANEL_ENDED to the window's queue
// once the program ended. The window thread then lets the driver take the
// panel's answer (CaptureControl::TakePanelOutcome).
//
// Threads: Watch, Stop, Active and destruction on the window thread; the
// watch thread only polls and posts (no driver call).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/message_queue.h"

namespace echolad {

// Posted once when the watched panel program ended; wParam and lParam 0.
inline constexpr uint32_t WM_PANEL_ENDED = 0x0A77;

class PanelWatch {
  public:
    explicit PanelWatch(MessageQueue& queue) : queue_(queue) {}
    ~PanelWatch() { Stop(); }
    PanelWatch(const PanelWatch&) = delete;
    PanelWatch& operator=(const PanelWatch&) = delete;

    // Starts watching fd (which stays the driver's). False when nothing
    // could be started; a watch already running is stopped first.
    bool Watch(int fd);
    // Ends the watch without a message (the driver is going away). Nothing
    // when none runs.
    void Stop();
    // A watch was started and its program's end has not been taken yet.
    bool Active() const { return thread_.joinable(); }

  private:
    void Run(int fd, int cancel);

    MessageQueue& queue_;
    std::thread thread_;
    int cancelFd_ = -1;
};

}  // namespace echolad
