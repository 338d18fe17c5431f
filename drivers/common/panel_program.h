// SPDX-License-Identifier: GPL-3.0-or-later
// Control panels are programs of their own next to the driver's module, so
// that no driver links a widget toolkit into the host: finding the module's
// folder, and running a panel and waiting for it.
//
// Threads: the window thread (controlPanel). RunProgramAndWait blocks until
// the program ends.
#pragma once

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace echolad {

// The folder of the module that contains `anchor` (an address in it), with a
// trailing '/'; empty when unknown.
inline std::string ModuleFolder(const void* anchor) {
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Runs a program of ours with fixed arguments (no shell) and waits for it.
// Returns its exit status, or -1 when it could not be started.
inline int RunProgramAndWait(const std::string& program, const std::vector<std::string>& args) {
    if (::access(program.c_str(), X_OK) != 0) return -1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace echolad
