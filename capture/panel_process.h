// SPDX-License-Identifier: GPL-3.0-or-later
// A driver's control panel as a program that runs beside the window: the
// driver starts it from controlPanel() and returns at once; the host watches
// the descriptor the driver hands out (readable once the program ended) and
// then asks the driver, on the window thread, to take the program's answer.
// So the window keeps drawing and repainting while a panel is open.
//
// The host's side of it, through future():
//   kFuturePanelWatch  opt: int*; the driver writes a descriptor that becomes
//                      readable when its panel program ends, or -1 when no
//                      panel runs. ASE_SUCCESS. A driver that does not answer
//                      ran its panel to the end inside controlPanel().
//   kFuturePanelEnded  opt: PanelOutcome*; the driver reaps the program and
//                      applies what it saved. ASE_SUCCESS when a panel had
//                      ended, ASE_NotPresent when none was there to reap.
// The descriptor stays the driver's: the host never closes it and stops
// watching it before it calls any of the driver's release paths.
//
// Threads: everything here on the window thread (the thread that calls the
// driver's methods). The host may poll the descriptor from a thread of its own.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace echolad {

inline constexpr int32_t kFuturePanelWatch = 0x45434C20;
inline constexpr int32_t kFuturePanelEnded = 0x45434C21;

// What a panel program's end means to the host.
struct PanelOutcome {
    int32_t exitStatus = -1;  // the program's exit status; -1: killed or not run
    int32_t applied = 0;      // 1: the driver took new settings from it
};

// How PanelProcess::Start went.
enum class PanelStart : uint8_t {
    Failed,   // the program could not be started
    Running,  // it runs; WatchFd() tells when it ends
    Ended,    // nothing could watch it, so Start waited: EndedStatus() holds its status
};

// One panel program at a time.
class PanelProcess {
  public:
    PanelProcess() = default;
    PanelProcess(const PanelProcess&) = delete;
    PanelProcess& operator=(const PanelProcess&) = delete;
    // A program still running is asked to end and waited for.
    ~PanelProcess() { Stop(); }

    // Starts program with fixed arguments (no shell); a program still running
    // is left as it is (Running).
    PanelStart Start(const std::string& program, const std::vector<std::string>& args) {
        if (Running()) return PanelStart::Running;
        if (::access(program.c_str(), X_OK) != 0) return PanelStart::Failed;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return PanelStart::Failed;
        const long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd < 0) {
            // Nothing to watch it with: wait here, as a blocking panel would.
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            endedStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return PanelStart::Ended;
        }
        pid_ = pid;
        fd_ = static_cast<int>(fd);
        return PanelStart::Running;
    }
    int EndedStatus() const { return endedStatus_; }

    // Start, for a driver's controlPanel: false when the program could not be
    // started; when Start had to wait for it, answered(status) takes its exit
    // status at once (otherwise it comes through Reap after WatchFd).
    template <typename Answered>
    bool Open(const std::string& program, const std::vector<std::string>& args, Answered answered) {
        switch (Start(program, args)) {
            case PanelStart::Failed:
                return false;
            case PanelStart::Ended:
                answered(endedStatus_);
                return true;
            case PanelStart::Running:
                break;
        }
        return true;
    }

    bool Running() const { return pid_ > 0; }
    // Readable once the program ended; -1 when none runs.
    int WatchFd() const { return fd_; }

    // Reaps an ended program: true with its exit status (-1 when it was killed),
    // false while it runs or when none was started.
    bool Reap(int& exitStatus) {
        if (pid_ <= 0) return false;
        int status = 0;
        pid_t got = 0;
        do {
            got = ::waitpid(pid_, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == 0) return false;
        exitStatus = got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Forget();
        return true;
    }

    // Ends a running program (the driver is going away) and reaps it.
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        Forget();
    }

  private:
    void Forget() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int endedStatus_ = -1;
};

}  // namespace echolad
