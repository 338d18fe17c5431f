// SPDX-License-Identifier: GPL-3.0-or-later
// The driver face every driver here shares (drivers/common/driver_base.h):
// the same refusal gives the same result from the signal generator, the JACK
// driver and the WAV-file driver. The JACK driver is made against a server
// name nobody runs (it opens and waits for one), the WAV-file driver plays a
// short file written here.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/asio.h"
#include "drivers/generator/generator.h"
#include "drivers/jack/jack_driver.h"
#include "drivers/wavfile/wav_file_driver.h"
#include "tests/drivers/jack_test_support.h"
#include "tests/support/temp_dir.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;

void OnSwitch(int32_t, ASIOBool) {}
void OnRate(ASIOSampleRate) {}
int32_t OnMessage(int32_t, int32_t, void*, double*) {
    return 0;
}
ASIOTime* OnSwitchTimeInfo(ASIOTime* time, int32_t, ASIOBool) {
    return time;
}
ASIOCallbacks gCallbacks{&OnSwitch, &OnRate, &OnMessage, &OnSwitchTimeInfo};

struct DriverKind {
    const char* module;
    Guid clsid;
    int32_t offSizeStep;  // a size within 64..8192 that is not one of the driver's steps
};

class DriverFaceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>("face");
        const fs::path wav = dir_->path() / "short.wav";
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = kDriverInputs;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::vector<short> frames(4096 * kDriverInputs, 0);
        sf_writef_short(file, frames.data(), 4096);
        sf_close(file);
        ::setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
        ::setenv("ECHOLAD_WAV_FILE", wav.c_str(), 1);
        const std::string server = "echolad-face-test-none-" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        ::setenv("ECHOLAD_JACK_NO_CONNECT", "1", 1);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static inline std::unique_ptr<test::TempDir> dir_;
};

const DriverKind kDrivers[] = {
    {"echolad_generator.so", generator::kGeneratorTestClsid, 96},
    {"echolad_jack.so", kJackDriverClsid, 96},
    {"echolad_wavfile.so", kWavFileDriverClsid, 0},  // takes every size from 64 to 8192
};

ASIOBufferInfo Input(int32_t channel) {
    return ASIOBufferInfo{ASIOTrue, channel, {nullptr, nullptr}};
}

TEST_F(DriverFaceTest, EveryDriverRefusesAlikeAndTakesItsPreferredSize) {
    for (const DriverKind& kind : kDrivers) {
        SCOPED_TRACE(kind.module);
        test::DriverModule module(kind.module);
        ASSERT_TRUE(module.ok());
        IOpenASIO* driver = module.Create(kind.clsid);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
        int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        EXPECT_EQ(minSize, kDriverMinBufferFrames);
        EXPECT_EQ(maxSize, kDriverMaxBufferFrames);

        struct Refusal {
            const char* name;
            std::vector<ASIOBufferInfo> infos;
            int32_t count;
            int32_t size;
            bool callbacks;
            ASIOError result;
        };
        std::vector<Refusal> refusals = {
            {"size 0", {Input(0)}, 1, 0, true, ASE_InvalidMode},
            {"size below the least",
             {Input(0)},
             1,
             kDriverMinBufferFrames - 1,
             true,
             ASE_InvalidMode},
            {"size above the most",
             {Input(0)},
             1,
             kDriverMaxBufferFrames + 1,
             true,
             ASE_InvalidMode},
            {"negative size", {Input(0)}, 1, -512, true, ASE_InvalidMode},
            {"an output",
             {{ASIOFalse, 0, {nullptr, nullptr}}},
             1,
             preferred,
             true,
             ASE_InvalidMode},
            {"input 8", {Input(8)}, 1, preferred, true, ASE_InvalidMode},
            {"input -1", {Input(-1)}, 1, preferred, true, ASE_InvalidMode},
            {"no records", {}, 1, preferred, true, ASE_InvalidParameter},
            {"count 0", {Input(0)}, 0, preferred, true, ASE_InvalidParameter},
            {"count above the inputs", std::vector<ASIOBufferInfo>(9, Input(0)), 9, preferred, true,
             ASE_InvalidParameter},
            {"no callbacks", {Input(0)}, 1, preferred, false, ASE_InvalidParameter},
        };
        if (kind.offSizeStep != 0)
            refusals.push_back(
                {"off the size steps", {Input(0)}, 1, kind.offSizeStep, true, ASE_InvalidMode});
        for (Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(driver->createBuffers(r.infos.empty() ? nullptr : r.infos.data(), r.count,
                                            r.size, r.callbacks ? &gCallbacks : nullptr),
                      r.result);
        }
        EXPECT_EQ(driver->disposeBuffers(), ASE_InvalidMode);  // none made

        ASIOChannelInfo ninth{};
        ninth.channel = kDriverInputs;
        ninth.isInput = ASIOTrue;
        EXPECT_EQ(driver->getChannelInfo(&ninth), ASE_InvalidParameter);
        EXPECT_EQ(driver->getChannelInfo(nullptr), ASE_InvalidParameter);
        ASIOClockSource clock{};
        int32_t noRoom = 0;
        EXPECT_EQ(driver->getClockSources(&clock, &noRoom), ASE_InvalidParameter);
        int32_t room = 1;
        ASSERT_EQ(driver->getClockSources(&clock, &room), ASE_OK);
        EXPECT_EQ(room, 1);
        EXPECT_EQ(clock.isCurrentSource, ASIOTrue);
        EXPECT_EQ(driver->setClockSource(0), ASE_OK);
        EXPECT_EQ(driver->setClockSource(1), ASE_InvalidParameter);
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_SPNotAdvancing);

        // Inputs 2 and 5 at the preferred size: both halves there, only those active.
        ASIOBufferInfo two[2] = {Input(2), Input(5)};
        ASSERT_EQ(driver->createBuffers(two, 2, preferred, &gCallbacks), ASE_OK);
        for (const ASIOBufferInfo& info : two) {
            EXPECT_NE(info.buffers[0], nullptr);
            EXPECT_EQ(
                static_cast<int32_t*>(info.buffers[1]) - static_cast<int32_t*>(info.buffers[0]),
                preferred);
        }
        for (int32_t c = 0; c < kDriverInputs; ++c) {
            ASIOChannelInfo info{};
            info.channel = c;
            info.isInput = ASIOTrue;
            ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
            EXPECT_EQ(info.type, ASIOSTInt32LSB);
            EXPECT_EQ(info.isActive, c == 2 || c == 5 ? ASIOTrue : ASIOFalse) << c;
        }
        EXPECT_EQ(driver->createBuffers(two, 2, preferred, &gCallbacks), ASE_InvalidMode);
        EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        ASIOChannelInfo after{};
        after.channel = 2;
        after.isInput = ASIOTrue;
        ASSERT_EQ(driver->getChannelInfo(&after), ASE_OK);
        EXPECT_EQ(after.isActive, ASIOFalse);
        EXPECT_EQ(driver->Release(), 0u);
    }
}

}  // namespace
}  // namespace echolad
