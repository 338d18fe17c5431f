// Pieces the JACK and the WAV-file driver modules share: the settings file of
// a driver, the module's own folder, launching a control-panel program,
// copying texts into the interface's fixed-size strings, a monotonic clock, and
// the counters a driver reports through future().
//
// Threads: everything here runs on the window thread (settings, panels) except
// MonotonicNanos and the DriverCounters record, which any thread may use.
// Only MonotonicNanos is real-time safe.
#pragma once

#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace echolad {

// future() selector under which both drivers fill a DriverCounters record
// (opt points at it); the answer is ASE_SUCCESS.
inline constexpr int32_t kFutureGetDriverCounters = 0x45434C01;

struct DriverCounters {
    uint64_t buffersDelivered = 0;      // bufferSwitchTimeInfo calls
    uint64_t fifoOverruns = 0;          // producer found the FIFO full: that period is lost
    uint64_t underruns = 0;             // WAV file: a period came with no samples ready
    uint64_t xruns = 0;                 // JACK: the server's xrun reports
    uint64_t processCycles = 0;         // JACK: process callbacks while capturing
    uint64_t processCpuNanosTotal = 0;  // JACK: thread CPU time in those callbacks
    uint64_t processCpuNanosMax = 0;
    uint64_t latencyNanosTotal = 0;  // JACK: from the process callback of a buffer's last
    uint64_t latencyNanosMax = 0;    //   frame to the start of the host's intake pass
    uint64_t intakeNanosTotal = 0;   // time spent inside the host's bufferSwitchTimeInfo
    uint64_t intakeNanosMax = 0;
};

// CLOCK_MONOTONIC in nanoseconds. Real-time safe (vDSO).
inline uint64_t MonotonicNanos() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Copies text into an interface string of `size` bytes with its zero,
// cutting on a UTF-8 character boundary.
inline void CopyInterfaceString(const std::string& text, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    std::size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The folder of the module that contains `anchor` (an address in it), with a
// trailing '/'; empty when unknown.
inline std::string ModuleFolder(const void* anchor) {
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// A driver's settings file: "<config>/echolad/<name>", where <config> is
// $XDG_CONFIG_HOME or, without it, $HOME/.config (the usual place for a
// user's settings). Creates the folder when `create` is set.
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
