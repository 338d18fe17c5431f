// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace echolad {

std::string XdgBaseDir(const std::string& variable, const std::string& home, const char* fallback) {
    std::string dir;
    if (!variable.empty() && variable[0] == '/')
        dir = variable;
    else if (!home.empty() && home[0] == '/')
        dir = home + (home.back() == '/' ? "" : "/") + fallback;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string UserHome() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

std::string XdgConfigHome() {
    const char* variable = std::getenv("XDG_CONFIG_HOME");
    return XdgBaseDir(variable != nullptr ? variable : "", UserHome(), ".config");
}

}  // namespace echolad
