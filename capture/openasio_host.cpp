// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/openasio_host.h"

#include "platform/module.h"

namespace echolad {

namespace {
ModuleHandle gLibrary = nullptr;
CreateOpenAsioFunction gCreate = nullptr;
OpenAsioSetRegistryFunction gSetRegistry = nullptr;
}  // namespace

bool LoadOpenAsio(const std::string& path) {
    FreeOpenAsio();
    if (!path.empty()) {
        gLibrary = LoadModule(path);
    } else {
        gLibrary = LoadModule(PrivateDirectory() + "/" + kOpenAsioLibraryName);
        if (gLibrary == nullptr) gLibrary = LoadModule(kOpenAsioLibraryName);
    }
    if (gLibrary == nullptr) return false;
    gCreate = reinterpret_cast<CreateOpenAsioFunction>(ModuleSymbol(gLibrary, "CreateOpenAsio"));
    gSetRegistry = reinterpret_cast<OpenAsioSetRegistryFunction>(
        ModuleSymbol(gLibrary, "OpenAsioSetRegistry"));
    return gCreate != nullptr;
}

void FreeOpenAsio() {
    FreeModule(gLibrary);
    gLibrary = nullptr;
    gCreate = nullptr;
    gSetRegistry = nullptr;
}

CreateOpenAsioFunction OpenAsioCreateFunction() {
    return gCreate;
}

void ConfigureRegistry(const RegistryLocations& locations) {
    SetRegistryLocations(locations);
    if (gSetRegistry == nullptr) return;
    std::string files;
    for (const std::string& f : locations.files) {
        if (!files.empty()) files += '\n';
        files += f;
    }
    gSetRegistry(files.c_str(), locations.systemDirectory.c_str(),
                 locations.windowsDirectory.c_str());
}

}  // namespace echolad
