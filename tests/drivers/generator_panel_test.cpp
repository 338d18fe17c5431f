// SPDX-License-Identifier: GPL-3.0-or-later
// The generator's control panel program carries every setting from the file
// through its widgets and back (accepted at once, offscreen).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drivers/generator/generator.h"
#include "tests/capture/capture_test_support.h"

namespace echolad {
namespace {

namespace gen = echolad::generator;

TEST(GeneratorPanel, KeepsEverySettingThroughItsWidgets) {
    test::TempDir dir;
    gen::GeneratorSettings s;
    s.sampleRate = 96000;
    s.bufferSize = 1024;
    s.commonFrequency = 997.5;
    s.sweepStart = 50.0;
    s.sweepEnd = 15000.0;
    s.sweepSeconds = 4.5;
    for (int k = 0; k < 8; ++k) {
        s.channels[k].commonAmplitude = 0.0625 * k;
        s.channels[k].commonPhaseDegrees = 15.0 - 30.0 * k;
        s.channels[k].toneFrequency = 100.5 * (k + 1);
        s.channels[k].toneAmplitude = 0.01 * k;
        s.channels[k].noiseDbfs = -60.0 - k;
        s.channels[k].sweepAmplitude = k == 2 ? 0.3 : 0.0;
    }
    const std::string file = dir.File("panel.ini", gen::SettingsToText(s));
    const std::string command = "QT_QPA_PLATFORM=offscreen '" + test::kDriverDir +
                                "/echolad-generator-panel' '" + file + "' --accept";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), gen::SettingsToText(s));
}

}  // namespace
}  // namespace echolad
