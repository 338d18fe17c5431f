// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a file the program would load or believe (a driver module, a
// registry file) lies where only the user or root can have put it, as ssh
// judges its own configuration: the file, and every folder on its way from
// the root (as named and as its links resolve), must be owned by root or by
// the user running the program; the file must not be writable by group or
// others, and a folder only with the sticky bit (as /tmp). Group write is
// allowed where the group is the user's own private group (named as the
// user, no other members), as Debian's ssh allows it.
//
// Threads: any thread but a real-time one (file system calls).
#pragma once

#include <string>

namespace echolad {

// "" when the file is trusted (or is no regular file, or does not exist: its
// reader decides then); otherwise why not, in the user's words.
std::string WhyNotTrusted(const std::string& path);

}  // namespace echolad
