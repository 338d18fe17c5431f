// SPDX-License-Identifier: GPL-3.0-or-later
// The driver host library libopenasio.so and the program's side of it.
//
// libopenasio.so exports
//   int32_t CreateOpenAsio(const Guid* clsid, IOpenASIO** driver)
//       finds the module file registered for clsid (the default value of
//       HKEY_CLASSES_ROOT\CLSID\<clsid>\InprocServer32, see
//       capture/driver_list.h), loads it once and
//       calls its factory (capture/driver_module.h). 0 and a driver with one
//       reference on success; a negative ASIOError and nullptr otherwise:
//       ASE_NotPresent when no module is registered or found, ASE_HWMalfunction
//       when the module does not load or lacks the factory, or the factory's
//       own negative result.
//   void OpenAsioSetRegistry(const char* files, const char* systemDirectory,
//                            const char* windowsDirectory)
//       tests only: the registry files ('\n' between names) and the two
//       directories the library reads instead of the defaults.
//
// Program side (this header): the library is loaded once at start-up and
// freed at the end. Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "capture/asio.h"
#include "platform/registry.h"

extern "C" {
typedef int32_t (*CreateOpenAsioFunction)(const echolad::Guid* clsid, echolad::IOpenASIO** driver);
typedef void (*OpenAsioSetRegistryFunction)(const char* files, const char* systemDirectory,
                                            const char* windowsDirectory);
}

namespace echolad {

inline constexpr char kOpenAsioLibraryName[] = "libopenasio.so";

// Loads the library: from path when given, else from the program's private
// folder (platform/registry.h), else by bare name through the system search. Looks up
// CreateOpenAsio. True when the export was found. A second call frees the
// first load.
bool LoadOpenAsio(const std::string& path = {});
// Frees the library (program end). Every driver must have been released.
void FreeOpenAsio();
// The looked-up export, or nullptr when the library or export is missing.
CreateOpenAsioFunction OpenAsioCreateFunction();
// Tests: points the registry of this program and of the loaded library at
// locations (the library keeps its own copy of the registry layer).
void ConfigureRegistry(const RegistryLocations& locations);

}  // namespace echolad
