// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/panel_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace echolad {

bool PanelWatch::Watch(int fd) {
    Stop();
    if (fd < 0) return false;
    cancelFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (cancelFd_ < 0) return false;
    thread_ = std::thread([this, fd, cancel = cancelFd_] { Run(fd, cancel); });
    return true;
}

void PanelWatch::Stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // The thread wakes on it and ends without posting.
        [[maybe_unused]] const ssize_t written = ::write(cancelFd_, &one, sizeof one);
        thread_.join();
    }
    if (cancelFd_ >= 0) ::close(cancelFd_);
    cancelFd_ = -1;
}

void PanelWatch::Run(int fd, int cancel) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
            queue_.Post(WM_PANEL_ENDED, 0, 0);
            return;
        }
    }
}

}  // namespace echolad
