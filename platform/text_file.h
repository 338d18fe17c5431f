// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the program's small text files (the settings file, the registry
// export files) so that nothing else found under their names can stall or
// swamp the program: the file is opened without blocking (a FIFO without a
// writer, a device), it must be a regular file, and at most a size cap of it
// is read.
//
// Threads: any thread but a real-time one (file I/O, allocation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace echolad {

inline constexpr std::size_t kTextFileLimit = std::size_t{1} << 20;  // 1 MiB

enum class TextFileStatus {
    Read,        // text holds the whole file
    Missing,     // no file of that name (or a dangling link)
    NotRegular,  // a directory, FIFO, device or socket
    TooLarge,    // more than the cap
    Failed,      // open or read failed otherwise (error holds errno)
};

struct TextFile {
    TextFileStatus status = TextFileStatus::Missing;
    std::string text;
    int error = 0;          // with Failed
    std::size_t limit = 0;  // the cap the file was read with
};

// Opens path read-only and non-blocking, then reads it as ReadTextFd does.
TextFile ReadTextFile(const std::string& path, std::size_t maxBytes = kTextFileLimit);

// The same from an open descriptor, read from its current offset; the
// descriptor stays open.
TextFile ReadTextFd(int fd, std::size_t maxBytes = kTextFileLimit);

// "Файл «path» не прочитан: ..." for a refusal (NotRegular, TooLarge,
// Failed); empty for Read and Missing.
std::string TextFileRefusal(const TextFile& file, const std::string& path);

}  // namespace echolad
