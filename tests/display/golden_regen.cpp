// SPDX-License-Identifier: GPL-3.0-or-later
// Rewrites the reference pictures of the display golden test.
// Usage: display_golden_regen <directory>   (normally tests/fixtures/display)
#include <cstdio>
#include <string>

#include "tests/display/golden_scene.h"
#include "tests/display/png_io.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    for (const auto& p : echolad::testing::RenderGoldenScenes()) {
        const std::string path = std::string(argv[1]) + "/" + p.name + ".png";
        if (!echolad::testing::WritePng(path, p.picture.View())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
