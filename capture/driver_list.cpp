// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/driver_list.h"

#include <cstdio>
#include <cstring>

#include "platform/registry.h"
#include "platform/trusted_file.h"

namespace echolad {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Cuts to the field (its zero included) and never inside a UTF-8 character:
// a cut that would fall on a continuation byte moves back to the start of
// that character.
void CopyCut(char (&field)[kDriverTextLength], const std::string& text) {
    std::size_t n = text.size() < kDriverTextLength - 1 ? text.size() : kDriverTextLength - 1;
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, kDriverTextLength - n);
}

}  // namespace

bool ParseGuid(const std::string& text, Guid& guid) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    uint8_t bytes[16];
    int nibbles = 0;
    for (std::size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-') return false;
            continue;
        }
        const int d = HexDigit(text[i]);
        if (d < 0) return false;
        if (nibbles % 2 == 0)
            bytes[nibbles / 2] = static_cast<uint8_t>(d << 4);
        else
            bytes[nibbles / 2] = static_cast<uint8_t>(bytes[nibbles / 2] | d);
        ++nibbles;
    }
    guid.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                 (uint32_t{bytes[2]} << 8) | bytes[3];
    guid.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid.data4, bytes + 8, 8);
    return true;
}

std::string FormatGuid(const Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

namespace {

// FindDriverDll on a registry already loaded; leaves it with no key open.
// refusal, when given, gets why a module that was found is not trusted.
int32_t FindDriverDllIn(TRegistry& registry, const std::string& clsidText, std::string& path,
                        std::string* refusal = nullptr) {
    int32_t result = -1;
    registry.SetRoot(RegistryRoot::ClassesRoot);
    if (!registry.OpenKeyReadOnly("clsid\\" + clsidText + "\\InprocServer32")) return -1;
    path = registry.ReadString("");
    const std::string folder = registry.ValueFolder("");
    registry.CloseKey();
    const bool bare = path.find('/') == std::string::npos && path.find('\\') == std::string::npos;
    if (!path.empty() && bare) {
        const std::string name = path;
        std::string directory;
        if (GetSystemDirectory(directory)) path = directory + "/" + name;
        if (!FileExists(path) && GetWindowsDirectory(directory)) path = directory + "/" + name;
    } else if (!path.empty() && path[0] != '/' && !folder.empty()) {
        // A relative path is taken from the folder of the registry file that
        // names it, never from the current directory.
        path = folder + "/" + path;
    }
    if (FileExists(path)) {
        // A module others could have written or replaced is not loaded.
        const std::string why = WhyNotTrusted(path);
        if (why.empty())
            result = 0;
        else if (refusal != nullptr)
            *refusal = why;
    }
    return result;
}

}  // namespace

int32_t FindDriverDll(const std::string& clsidText, std::string& path) {
    TRegistry registry(RegistryRoot::ClassesRoot);
    return FindDriverDllIn(registry, clsidText, path);
}

void ListAsioDrivers(TAsioDriverList& list, std::vector<std::string>* refusals) {
    list.clear();
    // One load of the registry files for the whole listing.
    TRegistry registry(RegistryRoot::LocalMachine);
    if (refusals) *refusals = registry.Refusals();
    std::vector<std::string> names;
    if (registry.OpenKeyReadOnly("software\\asio")) {
        registry.GetKeyNames(names);
        registry.CloseKey();
    }
    for (const std::string& name : names) {
        registry.SetRoot(RegistryRoot::LocalMachine);
        if (!registry.OpenKeyReadOnly("software\\asio\\" + name)) continue;
        const std::string clsidText = registry.ReadString("clsid");
        registry.CloseKey();
        std::string path;
        Guid clsid{};
        // A text that finds a file but is no GUID is refused here: its entry
        // would carry a meaningless class identifier.
        std::string distrust;
        const int32_t found = FindDriverDllIn(registry, clsidText, path, &distrust);
        if (!distrust.empty() && refusals != nullptr)
            refusals->push_back("Драйвер «" + name + "» не загружается: " + distrust);
        if (found == 0 && ParseGuid(clsidText, clsid)) {
            AsioDriverEntry& entry = list.emplace_back();
            entry.clsid = clsid;
            CopyCut(entry.driverName, name);
            CopyCut(entry.driverFile, path);
        }
    }
}

}  // namespace echolad
