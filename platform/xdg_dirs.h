// SPDX-License-Identifier: GPL-3.0-or-later
// The freedesktop user directories the program and its drivers keep their
// files in, by one rule: an XDG variable counts when it is an absolute path,
// otherwise the directory is the home folder plus the variable's default
// ("~/.config", "~/.local/share"); with no absolute home either, there is
// none (""). Every directory given ends in '/'.
//
// Threads: any thread but a real-time one (reads the environment and the
// password database).
#pragma once

#include <string>

namespace echolad {

// The rule itself: `variable` as found ("" when unset), `home` the user's home
// folder, `fallback` the default below it (".config").
std::string XdgBaseDir(const std::string& variable, const std::string& home, const char* fallback);

// The calling process's home folder: $HOME, else the password database's
// entry for the user; "" when neither is known.
std::string UserHome();

// XdgBaseDir of $XDG_CONFIG_HOME and UserHome(): the user's settings folder.
std::string XdgConfigHome();

}  // namespace echolad
