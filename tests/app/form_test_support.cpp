// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/app/form_test_support.h"

#include <unistd.h>

#include <fstream>

namespace echolad::test {

TempDir::TempDir(const std::string& name) {
    path_ = std::filesystem::path(ECHOLAD_BINARY_DIR) / "test-tmp" /
            (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

std::string PortableProgramDir(const TempDir& dir) {
    std::ofstream(dir.path() / "portable").put('\n');
    return dir.str();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace echolad::test
