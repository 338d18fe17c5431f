// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/connect_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace echolad {

namespace {

constexpr char kMarkSuffix[] = ".connecting";
constexpr std::size_t kMaxMarkBytes = 1024;  // a driver name and a newline

}  // namespace

ConnectMark::ConnectMark(const std::string& settingsPath)
    : path_(settingsPath.empty() ? std::string() : settingsPath + kMarkSuffix) {}

bool ConnectMark::IsSet() const {
    if (path_.empty()) return false;
    struct stat info {};
    return ::lstat(path_.c_str(), &info) == 0;
}

std::string ConnectMark::DriverName() const {
    if (path_.empty()) return {};
    // Non-blocking, not following a link: a FIFO or device of that name reads nothing.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[kMaxMarkBytes];
        ssize_t n = 0;
        do {
            n = ::read(fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool ConnectMark::Set(const std::string& driverName) const {
    if (path_.empty()) return false;
    const int fd = ::open(path_.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    const std::string text = driverName.substr(0, kMaxMarkBytes - 1) + "\n";
    bool ok = true;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // On disk before the driver runs: a crash right after must find it.
    if (ok) ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void ConnectMark::Clear() const {
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace echolad
