// SPDX-License-Identifier: GPL-3.0-or-later
// The "Файл WAV" driver module through its IOpenASIO interface, with files
// written by libsndfile (the formats) and by hand (the fixture).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "drivers/wavfile/wav_file_driver.h"
#include "tests/drivers/jack_test_support.h"
#include "tests/support/temp_dir.h"

namespace echolad {
namespace {

using test::MiniHost;

// Expected integer of a float sample, written here independently of the driver.
int32_t ExpectedFromFloat(double x) {
    if (std::isnan(x)) return 0;
    const long double scaled = std::nearbyint(static_cast<long double>(x * 2147483647.0));
    if (scaled >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0L) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

class WavFileDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "echolad");
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        module_ = std::make_unique<test::DriverModule>("echolad_wavfile.so");
        ASSERT_TRUE(module_->ok());
    }

    void WriteSettings(const std::string& text) {
        std::ofstream(dir_ / "echolad" / kWavFileSettingsFile) << text;
    }
    // A driver after init; init's result in `result`.
    IOpenASIO* Open(ASIOBool& result) {
        IOpenASIO* driver = module_->Create(kWavFileDriverClsid);
        result = driver != nullptr ? driver->init(nullptr) : ASE_NotPresent;
        return driver;
    }
    std::string ErrorOf(IOpenASIO* driver) {
        char text[124];
        driver->getErrorMessage(text);
        return text;
    }
    test::TempDir temp_{"wavfile-test"};
    const std::filesystem::path& dir_ = temp_.path();
    std::unique_ptr<test::DriverModule> module_;
};

struct FormatCase {
    const char* name;
    int format;
    int channels;
};

// Every accepted format, with fewer and more channels than eight: the driver
// delivers each file channel's samples as the exact integers, channels past
// eight are ignored, missing ones are silent, and the file loops seamlessly.
TEST_F(WavFileDriverTest, PlaysEveryAcceptedFormatExactlyAndLoops) {
    const FormatCase cases[] = {
        {"pcm16 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"pcm24 extensible 8", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8},
        {"pcm32 ten channels", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 10},
        {"float mono", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"double extensible 3", SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE, 3},
    };
    constexpr int kFrames = 700;  // not a multiple of the buffer: the loop falls inside one
    for (const FormatCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        const std::string path = (dir_ / "in.wav").string();
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = fc.channels;
        info.format = fc.format;
        SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        const int subtype = fc.format & SF_FORMAT_SUBMASK;
        std::vector<std::vector<int32_t>> expected(8, std::vector<int32_t>(kFrames, 0));
        for (int i = 0; i < kFrames; ++i) {
            std::vector<int32_t> ints(fc.channels);
            std::vector<short> shorts(fc.channels);
            std::vector<double> doubles(fc.channels);
            for (int c = 0; c < fc.channels; ++c) {
                const double x = std::sin(0.01 * (i + 1) * (c + 1)) * (c == 0 ? 1.2 : 0.8);
                int32_t e = 0;
                if (subtype == SF_FORMAT_PCM_16) {
                    shorts[c] =
                        static_cast<short>(std::lround(std::clamp(x, -1.0, 0.99997) * 32767));
                    e = static_cast<int32_t>(shorts[c]) * 65536;
                } else if (subtype == SF_FORMAT_PCM_24) {
                    const int32_t v =
                        static_cast<int32_t>(std::lround(std::clamp(x, -1.0, 0.9999) * 8388607));
                    ints[c] = v * 256;
                    e = v * 256;
                } else if (subtype == SF_FORMAT_PCM_32) {
                    ints[c] = static_cast<int32_t>(
                        std::lround(std::clamp(x, -1.0, 0.9999) * 2147483647.0));
                    e = ints[c];
                } else {
                    doubles[c] = x;  // beyond full scale on channel 0: clamped
                    e = subtype == SF_FORMAT_FLOAT ? ExpectedFromFloat(static_cast<float>(x))
                                                   : ExpectedFromFloat(x);
                }
                if (c < 8) expected[c][i] = e;
            }
            if (subtype == SF_FORMAT_PCM_16) {
                sf_writef_short(out, shorts.data(), 1);
            } else if (subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32) {
                sf_writef_int(out, ints.data(), 1);
            } else {
                sf_writef_double(out, doubles.data(), 1);
            }
        }
        sf_close(out);

        WriteSettings("file=" + path + "\nbuffer=64\ntest_mode=1\ntest_buffers=30\n");
        ASIOBool result = 0;
        IOpenASIO* driver = Open(result);
        ASSERT_EQ(result, ASIOTrue) << ErrorOf(driver);
        double rate = 0;
        driver->getSampleRate(&rate);
        EXPECT_EQ(rate, 44100.0);
        MiniHost host(64 * 30);
        ASSERT_EQ(host.Start(driver), ASE_OK);
        ASSERT_TRUE(host.WaitForFrames(64 * 30, 10.0));
        host.Stop();
        int bad = 0;
        for (int c = 0; c < 8 && bad < 5; ++c)
            for (int i = 0; i < 64 * 30 && bad < 5; ++i)
                if (host.raw[c][i] != expected[c][i % kFrames]) {
                    ADD_FAILURE() << "channel " << c << " frame " << i << ": " << host.raw[c][i]
                                  << " != " << expected[c][i % kFrames];
                    ++bad;
                }
        for (std::size_t b = 0; b < host.positions.size(); ++b)
            EXPECT_EQ(host.positions[b], static_cast<int64_t>(b) * 64);
        driver->Release();
    }
}

// With no file chosen the driver opens (its panel must be reachable) but
// makes no buffers, and says why.
TEST_F(WavFileDriverTest, WithoutAChosenFileOpensButRefusesBuffers) {
    WriteSettings("# nothing chosen\n");
    ASIOBool result = 0;
    IOpenASIO* driver = Open(result);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(result, ASIOTrue);
    double rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    MiniHost host(1024);
    EXPECT_LT(host.Start(driver), 0);
    EXPECT_NE(ErrorOf(driver).find("не выбран"), std::string::npos) << ErrorOf(driver);
    EXPECT_LT(driver->start(), 0);
    driver->Release();
}

TEST_F(WavFileDriverTest,
       OpensWithAMissingUnreadableOrUnsupportedFileAndRefusesBuffersWithAReason) {
    const std::string text = (dir_ / "notes.wav").string();
    std::ofstream(text) << "not a sound file";
    auto write = [&](const char* name, int format, int frames) {
        const std::string path = (dir_ / name).string();
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        std::vector<short> zeros(2 * static_cast<std::size_t>(frames) + 2, 0);
        if (f != nullptr) {
            sf_writef_short(f, zeros.data(), frames);
            sf_close(f);
        }
        return path;
    };
    const struct {
        std::string settings;
        const char* reason;  // part of the message
    } cases[] = {
        {"file=" + (dir_ / "absent.wav").string(), "не найден"},
        {"file=" + dir_.string(), "Не файл"},
        {"file=" + text, "не читается"},
        {"file=" + write("u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 100), "не поддерживается"},
        {"file=" + write("ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 100), "не поддерживается"},
        {"file=" + write("sound.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 100), "Не файл WAV"},
        {"file=" + write("empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0), "пуст"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        WriteSettings(c.settings);
        ASIOBool result = 0;
        IOpenASIO* driver = Open(result);
        ASSERT_NE(driver, nullptr);
        // The driver opens (its panel must stay reachable); buffers are refused.
        EXPECT_EQ(result, ASIOTrue);
        EXPECT_NE(ErrorOf(driver).find(c.reason), std::string::npos) << ErrorOf(driver);
        MiniHost host(1024);
        EXPECT_LT(host.Start(driver), 0);
        EXPECT_NE(ErrorOf(driver).find(c.reason), std::string::npos) << ErrorOf(driver);
        driver->Release();
    }
}

// Real-time mode: buffers come at the file's pace, each time record one
// period after the last (absolute deadlines, no drift), positions contiguous.
TEST_F(WavFileDriverTest, PacesBuffersByAbsoluteDeadlines) {
    const std::string fixture = std::string(ECHOLAD_FIXTURES_DIR) + "/drivers/replay-8ch-24bit.wav";
    WriteSettings("file=" + fixture + "\nbuffer=256\n");
    ASIOBool result = 0;
    IOpenASIO* driver = Open(result);
    ASSERT_EQ(result, ASIOTrue) << ErrorOf(driver);
    MiniHost host(48000);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(host.Start(driver), ASE_OK);
    ASSERT_TRUE(host.WaitForFrames(256 * 40, 10.0));  // 40 periods of 5.33 ms
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    host.Stop();
    // Not faster than the clock (a burst would be): 40 periods take at least 39 of them.
    EXPECT_GE(elapsed, 39 * 256 / 48000.0);
    const std::size_t n = host.systemTimes.size();
    ASSERT_GE(n, 40u);
    for (std::size_t b = 1; b < n; ++b) {
        const int64_t expected = static_cast<int64_t>(b + 1) * 256 * 1000000000LL / 48000 -
                                 static_cast<int64_t>(b) * 256 * 1000000000LL / 48000;
        EXPECT_EQ(host.systemTimes[b] - host.systemTimes[b - 1], expected) << "buffer " << b;
        EXPECT_EQ(host.positions[b] - host.positions[b - 1], 256);
    }
    driver->Release();
}

}  // namespace
}  // namespace echolad
