// SPDX-License-Identifier: GPL-3.0-or-later
// Where the signal generator keeps its settings: the same place as the other
// drivers, $XDG_CONFIG_HOME/echolad/ when that is an absolute path, otherwise
// $HOME/.config/echolad/. The driver module is loaded as the host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "capture/driver_module.h"
#include "drivers/generator/generator.h"
#include "tests/support/temp_dir.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;
namespace gen = echolad::generator;

const std::string kGeneratorModule =
    std::string(ECHOLAD_BINARY_DIR) + "/bin/drivers/echolad_generator.so";

// Sets an environment variable (or removes it) for one test, and puts the
// old value back afterwards.
class EnvironmentValue {
  public:
    EnvironmentValue(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentValue() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A settings file with this rate and buffer size in folder/echolad/.
void WriteSettings(const fs::path& folder, int32_t rate, int32_t bufferSize) {
    gen::GeneratorSettings s;
    s.sampleRate = rate;
    s.bufferSize = bufferSize;
    fs::create_directories(folder / "echolad");
    std::ofstream(folder / "echolad" / gen::kGeneratorSettingsFile) << gen::SettingsToText(s);
}

TEST(GeneratorSettingsFile, FollowsXdgConfigHomeLikeTheOtherDrivers) {
    void* module = dlopen(kGeneratorModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto create =
        reinterpret_cast<EcholadDriverFactory>(dlsym(module, ECHOLAD_DRIVER_FACTORY_NAME));
    ASSERT_NE(create, nullptr);

    const test::TempDir temp("generator-settings");
    const fs::path& root = temp.path();
    const fs::path xdg = root / "xdg";
    const fs::path home = root / "home";
    WriteSettings(xdg, 96000, 1024);
    WriteSettings(home / ".config", 44100, 256);

    struct Case {
        const char* name;
        Guid clsid;
        std::optional<std::string> xdg;
        int32_t rate;  // what the driver reports after init
        int32_t bufferSize;
    };
    const gen::GeneratorSettings defaults;
    const Case cases[] = {
        {"XDG_CONFIG_HOME set", gen::kGeneratorClsid, xdg.string(), 96000, 1024},
        {"XDG_CONFIG_HOME unset: HOME/.config", gen::kGeneratorClsid, std::nullopt, 44100, 256},
        {"relative XDG_CONFIG_HOME ignored", gen::kGeneratorClsid, "relative/config", 44100, 256},
        {"the test driver reads no file", gen::kGeneratorTestClsid, xdg.string(),
         defaults.sampleRate, defaults.bufferSize},
    };
    const EnvironmentValue homeValue("HOME", home.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EnvironmentValue xdgValue("XDG_CONFIG_HOME", c.xdg);
        IOpenASIO* driver = nullptr;
        ASSERT_EQ(create(&c.clsid, &driver), ASE_OK);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->init(nullptr), ASIOTrue);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, c.rate);
        int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        EXPECT_EQ(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
        EXPECT_EQ(preferred, c.bufferSize);
        driver->Release();
    }
}

}  // namespace
}  // namespace echolad
