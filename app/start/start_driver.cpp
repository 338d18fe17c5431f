// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/start/start_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "app/form/form_model.h"
#include "capture/driver_list.h"
#include "capture/openasio_host.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool IsFirstStart(const LocationInputs& inputs) {
    for (const bool beside : {true, false}) {
        LocationInputs in = inputs;
        in.portable = beside;
        if (Exists(ChooseDataLocations(in).settingsFile)) return false;
    }
    return true;
}

std::vector<std::string> InstalledDriverNames() {
    TAsioDriverList list;
    ListAsioDrivers(list);
    std::vector<std::string> names;
    for (const AsioDriverEntry& entry : list) names.emplace_back(entry.driverName);
    return names;
}

std::string StartDriverName(const CommandLine& commandLine, bool firstStart) {
    if (!commandLine.driver.empty()) return commandLine.driver;
    if (firstStart) return commandLine.firstStartDriver;
    return {};
}

bool SelectStartDriver(FormModel& model, const std::string& name) {
    const auto& items = model.DriverCombo.items;
    const auto it = std::find(items.begin(), items.end(), name);
    if (name.empty() || it == items.end()) return false;
    ASIO_Index = static_cast<int32_t>(it - items.begin());
    Connect = 1;
    model.ASIOTimer.enabled = true;
    return true;
}

std::string DriverRefusal(const std::string& name) {
    const bool loadedHere = OpenAsioCreateFunction() == nullptr && LoadOpenAsio();
    const CreateOpenAsioFunction create = OpenAsioCreateFunction();
    if (create == nullptr)
        return "the driver host library " + std::string(kOpenAsioLibraryName) + " is missing";
    TAsioDriverList list;
    ListAsioDrivers(list);
    std::string refusal = "no driver named \"" + name + "\"";
    for (const AsioDriverEntry& entry : list) {
        if (name != entry.driverName) continue;
        IOpenASIO* driver = nullptr;
        if (create(&entry.clsid, &driver) < 0 || driver == nullptr) {
            refusal = "the driver \"" + name + "\" does not load";
            break;
        }
        // The interface's error string holds 124 bytes; a driver may write all.
        char text[128] = {};
        const bool opened = driver->init(nullptr) != 0;
        driver->getErrorMessage(text);
        text[sizeof text - 1] = '\0';
        refusal = text;
        if (!opened && refusal.empty()) refusal = "the driver \"" + name + "\" does not open";
        driver->Release();
        break;
    }
    if (loadedHere) FreeOpenAsio();
    return refusal;
}

void ExportDriverOptions(const CommandLine& commandLine) {
    if (!commandLine.jackClient.empty())
        ::setenv("ECHOLAD_JACK_CLIENT", commandLine.jackClient.c_str(), 1);
    if (commandLine.noConnect) ::setenv("ECHOLAD_JACK_NO_CONNECT", "1", 1);
    // The JACK libraries and the driver read the server's name from here.
    if (!commandLine.jackServer.empty())
        ::setenv("JACK_DEFAULT_SERVER", commandLine.jackServer.c_str(), 1);
    if (!commandLine.connectPorts.empty()) {
        std::string ports;
        for (const std::string& port : commandLine.connectPorts) ports += port + '\n';
        ::setenv("ECHOLAD_JACK_CONNECT", ports.c_str(), 1);
    }
    if (!commandLine.connectRegex.empty())
        ::setenv("ECHOLAD_JACK_CONNECT_REGEX", commandLine.connectRegex.c_str(), 1);
    if (!commandLine.wavFile.empty()) {
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::absolute(commandLine.wavFile, ec);
        ::setenv("ECHOLAD_WAV_FILE", (ec ? commandLine.wavFile : path.string()).c_str(), 1);
    }
}

}  // namespace echolad
