// SPDX-License-Identifier: GPL-3.0-or-later
// A driver's settings file: where it lives and how it is read.
//
// Threads: the window thread (init, controlPanel, start); file I/O, allocates.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace echolad {

// A driver's settings file: "<config>/echolad/<name>", where <config> is
// $XDG_CONFIG_HOME or, without it, $HOME/.config (the usual place for a
// user's settings); empty when neither is an absolute path. Creates the
// folder when `create` is set.
inline std::string DriverSettingsPath(const std::string& name, bool create) {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    const std::string folder = base + "/echolad";
    if (create) {
        ::mkdir(base.c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    return folder + "/" + name;
}

// Settings files are plain text, one "key=value" a line; '#' starts a comment
// line. A key may repeat (all its values are kept, in file order).
using SettingsLines = std::multimap<std::string, std::string>;

inline SettingsLines ReadSettingsFile(const std::string& path) {
    SettingsLines lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        lines.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return lines;
}

inline std::string SettingValue(const SettingsLines& lines, const std::string& key,
                                const std::string& fallback = {}) {
    const auto it = lines.find(key);
    return it == lines.end() ? fallback : it->second;
}

}  // namespace echolad
