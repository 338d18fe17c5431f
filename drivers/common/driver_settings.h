// SPDX-License-Identifier: GPL-3.0-or-later
// Where a driver's settings file lives. The files are "key=value" lines, read
// with platform/key_value_file.h (the generator's is INI text, read with
// platform/text_file.h).
//
// Threads: the window thread (init, controlPanel, start); touches the file
// system, allocates.
#pragma once

#include <sys/stat.h>

#include <string>

#include "capture/driver_place.h"
#include "platform/xdg_dirs.h"

namespace echolad {

// A driver's settings file: "<config>/echolad/<name>", where <config> is the
// user's settings folder (platform/xdg_dirs.h: $XDG_CONFIG_HOME, else
// ~/.config); empty when there is none. Creates the folder when `create` is
// set.
inline std::string DriverSettingsPath(const std::string& name, bool create) {
    const std::string base = XdgConfigHome();
    if (base.empty()) return {};
    const std::string folder = base + "echolad";
    if (create) {
        ::mkdir(base.c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    return folder + "/" + name;
}

// The place the host gives a driver (capture/driver_place.h): the folder of
// its settings file and the name it shows. Window thread.
struct DriverSettingsPlace {
    std::string folder;      // "": the user's configuration folder
    std::string clientName;  // "": the driver's own name
    // Takes kFutureSetDriverPlace; false for any other selector.
    bool Take(int32_t selector, const void* opt) {
        if (selector != kFutureSetDriverPlace || opt == nullptr) return false;
        const auto* place = static_cast<const DriverPlace*>(opt);
        folder = place->settingsFolder != nullptr ? place->settingsFolder : "";
        clientName = place->clientName != nullptr ? place->clientName : "";
        return true;
    }
    // The settings file `name` in the folder given, else DriverSettingsPath.
    std::string Path(const std::string& name, bool create) const {
        if (folder.empty()) return DriverSettingsPath(name, create);
        if (create) ::mkdir(folder.c_str(), 0700);
        return folder + (folder.back() == '/' ? "" : "/") + name;
    }
};

}  // namespace echolad
