// Helpers shared by the capture tests: temporary directories and files, a
// recording FormHost, and a registry that lists the test drivers.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/form/form_model.h"
#include "capture/openasio_host.h"
#include "drivers/fake/fake_driver.h"

namespace echolad::test {

inline const std::string kBinDir = std::string(ECHOLAD_BINARY_DIR) + "/bin";
inline const std::string kDriverDir = kBinDir + "/drivers";
inline const std::string kFakeModule = kDriverDir + "/echolad_fake_driver.so";
inline const std::string kGeneratorModule = kDriverDir + "/echolad_generator.so";
inline const std::string kFakeClsidText = "{3A9D5E21-7B04-4C6F-8E13-55A2901DC742}";
inline const std::string kGeneratorTestClsidText = "{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F11}";

class TempDir {
  public:
    TempDir() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/echolad-XXXXXX";
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name, const std::string& text) const {
        const std::string p = path_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

  private:
    std::string path_;
};

// One driver entry of a registry text: software\asio key and class key.
inline std::string RegEntry(const std::string& name, const std::string& clsid,
                            const std::string& file) {
    std::string escaped;
    for (char c : file) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\" + name + "]\n\"CLSID\"=\"" + clsid +
           "\"\n\n[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32]\n@=\"" + escaped +
           "\"\n\n";
}

inline const char kRegHeader[] = "Windows Registry Editor Version 5.00\n\n";

class RecordingHost : public FormHost {
  public:
    void ProcessMessages() override {
        ++processMessagesCalls;
        if (onProcessMessages) onProcessMessages();
    }
    void ShowInformation(const std::string& text) override { information.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void CloseWindow() override { ++closeCalls; }

    int processMessagesCalls = 0;
    int closeCalls = 0;
    std::function<void()> onProcessMessages;
    std::vector<std::string> information;
    std::vector<std::string> errors;
};

// The fake driver module's static script and log (same handle as the host
// library's load of it).
inline fake::FakeDriverState& FakeState() {
    static fake::FakeDriverState* state = [] {
        void* module = dlopen(kFakeModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto get = module != nullptr ? reinterpret_cast<EcholadFakeDriverStateFunction>(
                                           dlsym(module, ECHOLAD_FAKE_STATE_NAME))
                                     : nullptr;
        return get != nullptr ? get() : nullptr;
    }();
    return *state;
}

// Loads libopenasio.so from the build tree and points it and this program at
// a registry listing the fake driver (line 0) and the test generator (line 1).
inline void UseTestDrivers(const TempDir& dir) {
    LoadOpenAsio(kBinDir + "/" + kOpenAsioLibraryName);
    const std::string reg = dir.File(
        "test.reg",
        std::string(kRegHeader) + RegEntry("Fake", kFakeClsidText, kFakeModule) +
            RegEntry("Генератор сигналов (тест)", kGeneratorTestClsidText, kGeneratorModule));
    ConfigureRegistry(RegistryLocations{{reg}, dir.path() + "/system", dir.path() + "/windows"});
}

}  // namespace echolad::test
