// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/trusted_file.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace echolad {

namespace {

// The group gid is the user's own: named as the user, without other members.
bool PrivateGroupOfUser(gid_t gid) {
    if (gid != ::getegid()) return false;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* user = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &user) != 0 || user == nullptr)
        return false;
    const std::string name = user->pw_name;
    std::vector<char> groupBuffer(16384);
    group gr{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &gr, groupBuffer.data(), groupBuffer.size(), &found) != 0 ||
        found == nullptr)
        return false;
    if (name != found->gr_name) return false;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
        if (name != *member) return false;
    return true;
}

bool OwnerTrusted(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

bool OthersMayWrite(const struct stat& st) {
    return (st.st_mode & S_IWOTH) != 0 ||
           ((st.st_mode & S_IWGRP) != 0 && !PrivateGroupOfUser(st.st_gid));
}

// The folders from path's own up to "/".
std::string WhyFoldersNotTrusted(std::string path) {
    while (true) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return {};
        path = slash == 0 ? "/" : path.substr(0, slash);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return {};
        if (!OwnerTrusted(st)) return "владелец папки «" + path + "» — другой пользователь";
        if (OthersMayWrite(st) && (st.st_mode & S_ISVTX) == 0)
            return "в папку «" + path + "» могут писать другие пользователи";
        if (path == "/") return {};
    }
}

}  // namespace

std::string WhyNotTrusted(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr) return {};
    struct stat st {};
    // Only a regular file is judged here; what else a name holds, its reader refuses.
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::string file = resolved;
    if (!OwnerTrusted(st)) return "владелец файла «" + file + "» — другой пользователь";
    if (OthersMayWrite(st)) return "файл «" + file + "» могут изменять другие пользователи";
    std::string why = WhyFoldersNotTrusted(file);
    if (why.empty() && path[0] == '/' && path != file) why = WhyFoldersNotTrusted(path);
    return why;
}

}  // namespace echolad
