// SPDX-License-Identifier: GPL-3.0-or-later
// The list of installed ASIO drivers, as the registry records them
// (platform/registry.h), keeping only those whose driver file exists.
//
// Threads: GUI thread only (reads files, allocates). Also used by
// libopenasio's CreateOpenAsio to find a driver's module file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/asio.h"

namespace echolad {

inline constexpr int kDriverTextLength = 512;  // characters of each text field, zero included

struct AsioDriverEntry {
    Guid clsid;
    char driverName[kDriverTextLength];  // the registry key name, zero-terminated (UTF-8 bytes)
    char driverFile[kDriverTextLength];  // full path of the driver's module file
};
static_assert(sizeof(AsioDriverEntry) == 16 + 2 * kDriverTextLength);

using TAsioDriverList = std::vector<AsioDriverEntry>;

// Empties the list and fills it from HKEY_LOCAL_MACHINE\software\asio, in the
// registry's order of subkeys. An entry is left out when its key cannot be
// opened, its "clsid" is missing or does not parse as a GUID, or its file is
// not found (FindDriverDll). The registry files are read once for the whole
// listing; the texts are cut to their fields at a UTF-8 character boundary.
// refusals, when given, gets a message for each registry file that was not
// read (not a regular file, too large, unreadable, writable by others) and
// for each driver whose module is not trusted (platform/trusted_file.h).
void ListAsioDrivers(TAsioDriverList& list, std::vector<std::string>* refusals = nullptr);

// 0 when the module file of the class clsidText was found (path then holds
// its full name), -1 otherwise. A bare file name is looked for in the system
// directory, then in the Windows directory; an absolute path is taken as
// written, a relative one from the folder of the registry file that names it.
// A module that others could have written or replaced (platform/
// trusted_file.h) counts as not found.
int32_t FindDriverDll(const std::string& clsidText, std::string& path);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case) to a
// GUID; false (and guid untouched) for any other text.
bool ParseGuid(const std::string& text, Guid& guid);
// The braced upper-case registry text of a GUID.
std::string FormatGuid(const Guid& guid);

}  // namespace echolad
