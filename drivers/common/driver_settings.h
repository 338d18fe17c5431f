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

}  // namespace echolad
