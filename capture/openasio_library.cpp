// SPDX-License-Identifier: GPL-3.0-or-later
// libopenasio.so: makes the driver registered under a CLSID by loading its
// module and calling the module's factory. See capture/openasio_host.h.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/driver_list.h"
#include "capture/driver_module.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

std::mutex gModulesMutex;  // CreateOpenAsio is meant for one thread; the lock makes misuse harmless
std::vector<std::pair<std::string, echolad::ModuleHandle>>
    gModules;  // loaded once, kept to the end

echolad::ModuleHandle ModuleFor(const std::string& path) {
    for (const auto& m : gModules)
        if (m.first == path) return m.second;
    echolad::ModuleHandle handle = echolad::LoadModule(path, true);
    if (handle != nullptr) gModules.emplace_back(path, handle);
    return handle;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t CreateOpenAsio(
    const echolad::Guid* clsid, echolad::IOpenASIO** driver) {
    if (driver == nullptr) return echolad::ASE_InvalidParameter;
    *driver = nullptr;
    if (clsid == nullptr) return echolad::ASE_InvalidParameter;
    std::string path;
    if (echolad::FindDriverDll(echolad::FormatGuid(*clsid), path) != 0)
        return echolad::ASE_NotPresent;
    std::lock_guard lock(gModulesMutex);
    const echolad::ModuleHandle module = ModuleFor(path);
    auto factory = reinterpret_cast<EcholadDriverFactory>(
        echolad::ModuleSymbol(module, ECHOLAD_DRIVER_FACTORY_NAME));
    if (factory == nullptr) return echolad::ASE_HWMalfunction;
    const int32_t status = factory(clsid, driver);
    if (status < 0 || *driver == nullptr) {
        if (*driver != nullptr) (*driver)->Release();
        *driver = nullptr;
        return status < 0 ? status : echolad::ASE_NotPresent;
    }
    return status;
}

extern "C" __attribute__((visibility("default"))) void OpenAsioSetRegistry(
    const char* files, const char* systemDirectory, const char* windowsDirectory) {
    echolad::RegistryLocations locations;
    std::string list = files != nullptr ? files : "";
    std::size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        const std::size_t end = list.find('\n', start);
        locations.files.push_back(list.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    locations.systemDirectory = systemDirectory != nullptr ? systemDirectory : "";
    locations.windowsDirectory = windowsDirectory != nullptr ? windowsDirectory : "";
    echolad::SetRegistryLocations(locations);
}
