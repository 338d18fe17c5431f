// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace echolad {

namespace {

// How many free names a create tries before it gives up.
constexpr int kNameTries = 64;

// A suffix of six letters and digits, different for every call in the
// process and unlikely to meet another process's.
std::string Suffix() {
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Relaxed: only distinctness matters.
    uint64_t v = counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull ^
                 static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(6, 'a');
    for (char& c : out) {
        c = kLetters[v % 36];
        v /= 36;
    }
    return out;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
    // Only a regular file or a link is replaced: a device, FIFO, socket or
    // directory at the name is not ours to take away.
    struct stat current {};
    if (::lstat(path_.c_str(), &current) == 0 && !S_ISREG(current.st_mode) &&
        !S_ISLNK(current.st_mode)) {
        error_ = S_ISDIR(current.st_mode) ? EISDIR : EEXIST;
        return;
    }
    for (int i = 0; i < kNameTries; ++i) {
        newPath_ = path_ + ".new-" + Suffix();
        fd_ = ::open(newPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ >= 0) return;
        if (errno != EEXIST) break;
    }
    error_ = errno;
    newPath_.clear();
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !newPath_.empty()) ::unlink(newPath_.c_str());
}

int ReplacingFile::WriteAll(const void* data, std::size_t size) {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return error_ = (n < 0 ? errno : EIO);
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

void ReplacingFile::KeepModeOfCurrent() {
    struct stat current {};
    if (fd_ >= 0 && ::lstat(path_.c_str(), &current) == 0 && S_ISREG(current.st_mode))
        (void)::fchmod(fd_, current.st_mode & 07777);
}

int ReplacingFile::Commit(bool keepOpen) {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    if (!keepOpen) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error_ = errno;
            ::unlink(newPath_.c_str());
            newPath_.clear();
            return error_;
        }
    }
    if (::rename(newPath_.c_str(), path_.c_str()) != 0) {
        error_ = errno;
        ::unlink(newPath_.c_str());
        newPath_.clear();
        return error_;
    }
    committed_ = true;
    return 0;
}

int ReplacingFile::TakeDescriptor() {
    if (!committed_) return -1;
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int ReplaceFileContent(const std::string& path, const void* data, std::size_t size) {
    ReplacingFile file(path);
    if (file.fd() < 0) return file.Error();
    if (const int err = file.WriteAll(data, size)) return err;
    return file.Commit();
}

}  // namespace echolad
