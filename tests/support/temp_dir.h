// SPDX-License-Identifier: GPL-3.0-or-later
// Temporary files for the tests: a fresh directory of its own per object,
// removed with everything in it by the destructor, and a whole file read
// back as bytes. Header only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace echolad::test {

class TempDir {
  public:
    // A new, empty directory "echolad-<name>-XXXXXX" in the system's
    // temporary folder (mkdtemp: never one another test or run holds).
    explicit TempDir(const std::string& name = "test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("echolad-" + name + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a directory like " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path with a trailing '/', ready for a file name to be appended.
    std::string str() const { return path_.string() + "/"; }
    // Writes text (bytes as they are) to name inside the directory, making
    // the folders on the way; returns the file's path.
    std::string File(const std::string& name, const std::string& text) const {
        const std::filesystem::path p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

  private:
    std::filesystem::path path_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace echolad::test
