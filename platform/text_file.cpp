// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace echolad {

TextFile ReadTextFd(int fd, std::size_t maxBytes) {
    TextFile file;
    file.limit = maxBytes;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        file.status = TextFileStatus::Failed;
        file.error = errno;
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.status = TextFileStatus::NotRegular;
        return file;
    }
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > maxBytes) {
        file.status = TextFileStatus::TooLarge;
        return file;
    }
    // The size may change under us: read at most one byte past the cap to
    // see whether there is more.
    file.text.resize(maxBytes + 1);
    std::size_t got = 0;
    while (got < file.text.size()) {
        const ssize_t n = ::read(fd, file.text.data() + got, file.text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            file.status = TextFileStatus::Failed;
            file.error = errno;
            file.text.clear();
            return file;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > maxBytes) {
        file.status = TextFileStatus::TooLarge;
        file.text.clear();
        return file;
    }
    file.text.resize(got);
    file.text.shrink_to_fit();
    file.status = TextFileStatus::Read;
    return file;
}

TextFile ReadTextFile(const std::string& path, std::size_t maxBytes) {
    // O_NONBLOCK: a FIFO without a writer (or a device that waits) must not
    // hold the open; regular files ignore the flag when read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        TextFile file;
        file.limit = maxBytes;
        file.error = errno;
        file.status = (errno == ENOENT || errno == ENOTDIR) ? TextFileStatus::Missing
                                                            : TextFileStatus::Failed;
        return file;
    }
    TextFile file = ReadTextFd(fd, maxBytes);
    ::close(fd);
    return file;
}

std::string TextFileRefusal(const TextFile& file, const std::string& path) {
    const std::string head = "Файл \u00AB" + path + "\u00BB не прочитан: ";
    switch (file.status) {
        case TextFileStatus::NotRegular:
            return head + "это не обычный файл";
        case TextFileStatus::TooLarge:
            if (file.limit % (std::size_t{1} << 20) == 0)
                return head + "он больше " + std::to_string(file.limit >> 20) + " МиБ";
            return head + "он больше " + std::to_string(file.limit) + " байт";
        case TextFileStatus::Failed:
            return head + std::generic_category().message(file.error);
        case TextFileStatus::Read:
        case TextFileStatus::Missing:
            break;
    }
    return {};
}

}  // namespace echolad
