// SPDX-License-Identifier: GPL-3.0-or-later
// The text face found through fontconfig: DejaVu Sans in a folder of its own
// (as on systems that keep it elsewhere) is found by a private fontconfig
// file that points there; with no face at all the texts are not drawn and
// stderr says so once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bitmap.h"
#include "platform/font_file.h"
#include "tests/support/temp_dir.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;

class FontFileTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir_ / "elsewhere"); }
    void TearDown() override {
        ::unsetenv("FONTCONFIG_FILE");
        ReloadFontConfiguration();
    }
    // A fontconfig file that knows only the fonts in dir_/elsewhere.
    void UsePrivateConfiguration() {
        const fs::path conf = dir_ / "fonts.conf";
        std::ofstream(conf)
            << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
            << "<fontconfig>\n  <dir>" << (dir_ / "elsewhere").string() << "</dir>\n  <cachedir>"
            << (dir_ / "cache").string() << "</cachedir>\n</fontconfig>\n";
        ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        ReloadFontConfiguration();
    }

    test::TempDir temp_{"fonts"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(FontFileTest, DejaVuInAnotherFolderIsFound) {
    const std::string system = FindFontFile();
    ASSERT_FALSE(system.empty()) << "fontconfig finds no DejaVu Sans (fonts-dejavu-core)";
    const fs::path copy = dir_ / "elsewhere" / fs::path(system).filename();
    fs::copy_file(system, copy);
    UsePrivateConfiguration();
    EXPECT_EQ(FindFontFile(), copy.string());
    const auto font = Font::Load(copy.c_str(), 11);
    EXPECT_GT(font->TextWidth("Канал 1"), 0);
    EXPECT_GT(font->LineHeight(), 0);
}

// Runs before anything in this process has asked for a face (Font::Get
// loads each face once).
TEST_F(FontFileTest, NoFaceAtAllIsSaidOnceAndDrawsNothing) {
    UsePrivateConfiguration();  // an empty folder
    EXPECT_EQ(FindFontFile(), "");
    ::testing::internal::CaptureStderr();
    const Font& sans = Font::Get(FontFace::SansSerif8);
    const Font& small = Font::Get(FontFace::SmallFonts7);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sans.TextWidth("Канал"), 0);
    EXPECT_EQ(small.LineHeight(), 0);
    const std::string message = "echolad: fontconfig finds no face for \"DejaVu Sans\"";
    const auto first = said.find(message);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(message, first + 1), std::string::npos) << said;
}

}  // namespace
}  // namespace echolad
