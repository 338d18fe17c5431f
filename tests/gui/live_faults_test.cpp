// SPDX-License-Identifier: GPL-3.0-or-later
// Faults met by the real program while it records through JACK: the window
// thread and the X server stalled, the X server gone, the program killed, two
// instances side by side. The source is the signal client, which plays the
// absolute frame number on channel 1 (and known signals on the others) at the
// server's frame time; every recorded frame is checked against it. Each test
// has an X server of its own (-displayfd), which it may stop or kill, and the
// program runs from a folder of its own.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sndfile.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/drivers/jack_test_support.h"
#include "tests/drivers/test_signal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRate = 48000;  // the test server's rate
constexpr int kChannels = 8;

template <typename F>
bool Until(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& output = "/dev/null", int fd3 = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// An X server of the test's own: it picks a free display and names it.
class OwnDisplay {
  public:
    bool Start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = Spawn({"Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24",
                      "-nolisten", "tcp"},
                     {}, "/dev/null", fds[1]);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            Stop();
            return false;
        }
        name_ = ":" + number;
        return true;
    }
    // Ends it as a server shutting down does: its clients' connections close
    // (what they meet when an X server goes away), and it removes its socket
    // and lock file in /tmp, which a killed server would leave there.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);  // a stopped server handles no SIGTERM
        kill(pid_, SIGTERM);
        pid_t reaped = 0;
        for (int i = 0; i < 1000 && (reaped = waitpid(pid_, nullptr, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        if (reaped == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    ~OwnDisplay() { Stop(); }
    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// What the checker found in one recording.
struct FrameCheck {
    int channels = 0;
    int rate = 0;
    int64_t frames = 0;  // as the header says
    int64_t discontinuities = 0;
    int64_t lostFrames = 0;  // frames the discontinuities skip (modulo 65536)
    int64_t wrongSamples = 0;
    int64_t leadingSilence = 0;  // frames of silence before the signal
};

// Reads the file with libsndfile and checks every frame: channel 1 carries
// the frame number modulo 65536, each next frame the next number, and every
// channel the signal of that frame.
FrameCheck CheckFrames(const fs::path& file) {
    FrameCheck check;
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        ADD_FAILURE() << "libsndfile cannot read " << file << ": " << sf_strerror(nullptr);
        return check;
    }
    check.channels = info.channels;
    check.rate = info.samplerate;
    check.frames = info.frames;
    std::vector<float> data(static_cast<size_t>(info.frames) * info.channels);
    EXPECT_EQ(sf_readf_float(f, data.data(), info.frames), info.frames);
    sf_close(f);
    if (info.channels != kChannels) return check;
    int64_t previous = -1;
    int64_t i = 0;
    // Silence before the source was connected (channel 7's square is never 0).
    while (i < info.frames && data[static_cast<size_t>(i) * kChannels + 6] == 0.0f) ++i;
    check.leadingSilence = i;
    for (; i < info.frames; ++i) {
        const float* frame = &data[static_cast<size_t>(i) * kChannels];
        const int64_t n = echolad::test::SignalFrameOf(frame[0]);
        if (previous >= 0 && n != (previous + 1) % 65536) {
            ++check.discontinuities;
            check.lostFrames += ((n - previous - 1) % 65536 + 65536) % 65536;
        }
        previous = n;
        for (int c = 1; c < kChannels; ++c) {
            const float want = echolad::test::AfterRoundTrip(
                echolad::test::TestSignal(c, static_cast<uint64_t>(n)));
            const bool same = std::isnan(want) ? std::isnan(frame[c]) : frame[c] == want;
            if (!same) ++check.wrongSamples;
        }
    }
    return check;
}

class LiveFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ECHOLAD_NEED_JACK();
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
                GTEST_SKIP() << tool << " is not installed";
        }
        ASSERT_TRUE(display_.Start()) << "no X server of the test's own";
        const fs::path bin = fs::path(ECHOLAD_BINARY_DIR) / "bin";
        dir_ = fs::temp_directory_path() / ("echolad-faults-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        fs::copy_file(bin / "echolad", dir_ / "echolad");
        for (const char* shared : {"libopenasio.so", "drivers"})
            fs::create_directory_symlink(bin / shared, dir_ / shared);
        std::ofstream(dir_ / "portable").put('\n');
        std::ofstream(dir_ / "Эхолад.ini") << "[Place]\nSpectrumLeft=0\nSpectrumTop=0\n";
        // A name of this test's own: the client of the test before may not
        // have left the graph yet.
        static int serial = 0;
        signalName_ = "faults-signal-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        signal_ = std::make_unique<echolad::test::SignalClient>(signalName_.c_str());
        ASSERT_TRUE(signal_->ok()) << "the signal client did not start";
    }

    void TearDown() override {
        for (Instance& p : programs_) {
            if (p.pid > 0) {
                kill(p.pid, SIGKILL);
                waitpid(p.pid, nullptr, 0);
            }
            // A client killed with its process stays in the graph until the
            // server has noticed; the next JACK test must not meet it.
            const std::string port = p.client + ":in_1";
            if (signal_ && signal_->client() != nullptr) {
                EXPECT_TRUE(Until(
                    [&] { return jack_port_by_name(signal_->client(), port.c_str()) == nullptr; },
                    30s))
                    << p.client << " stays in the JACK graph";
            }
        }
        signal_.reset();
        display_.Stop();
        if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
    }

    struct Instance {
        pid_t pid = -1;
        std::string client;  // its JACK client
        std::string window;
        fs::path log;
    };

    // Starts the program on the JACK driver as client `client`, connects the
    // signal client to it and finds its window.
    Instance& Launch(const std::string& client) {
        Instance p;
        p.client = client;
        p.log = dir_ / (client + ".log");
        const fs::path stats = dir_ / (client + ".stats");
        std::vector<std::string> env{"DISPLAY=" + display_.name(),
                                     "ECHOLAD_STATS=" + stats.string(),
                                     "HOME=" + (dir_ / "home").string(),
                                     "XDG_CONFIG_HOME=" + (dir_ / "home/.config").string()};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string var(*e);
            if (var.rfind("DISPLAY=", 0) != 0 && var.rfind("HOME=", 0) != 0 &&
                var.rfind("XDG_CONFIG_HOME=", 0) != 0 && var.rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.push_back(var);
        }
        p.pid = Spawn({(dir_ / "echolad").string(), "--driver", "JACK", "--jack-client", client,
                       "--no-connect"},
                      env, p.log.string());
        programs_.push_back(p);
        Instance& running = programs_.back();
        EXPECT_GT(running.pid, 0);
        // Connected once capture runs (blocks are analysed): the driver's
        // client is then the one that stays.
        EXPECT_TRUE(Until(
            [&] {
                std::ifstream in(stats);
                std::string word;
                uint64_t presents = 0, blocks = 0;
                in >> word >> presents >> word >> blocks;
                return blocks > 0;
            },
            30s))
            << "the program does not capture";
        EXPECT_TRUE(signal_->ConnectTo(client));
        EXPECT_TRUE(Until(
            [&] {
                const std::string id =
                    Capture("DISPLAY=" + display_.name() + " xdotool search --onlyvisible --pid " +
                            std::to_string(running.pid) + " 2>/dev/null");
                running.window = id.substr(0, id.find('\n'));
                return !running.window.empty();
            },
            30s))
            << "the window did not appear";
        return running;
    }

    // A real click at (dx, dy) in the window.
    void ClickAt(const Instance& p, int dx, int dy) {
        std::istringstream geo(Capture("DISPLAY=" + display_.name() +
                                       " xdotool getwindowgeometry --shell " + p.window));
        int x = 0, y = 0;
        std::string line;
        while (std::getline(geo, line)) {
            if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
        }
        const std::string cmd = "DISPLAY=" + display_.name() + " xdotool windowraise " + p.window +
                                " mousemove " + std::to_string(x + dx) + " " +
                                std::to_string(y + dy) + " click 1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // A real click on sbRecord.
    void ClickRecord(const Instance& p) { ClickAt(p, 909, 532); }

    // sbASIO, as the user clicks it.
    void ClickAsio(const Instance& p) {
        ClickAt(p, 785, 532);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // one click, then the next
    }

    std::vector<fs::path> Recordings() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "ЗАПИСИ", ec))
            if (e.path().extension() == ".wav") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // Waits until `count` recordings each hold at least `seconds` on disk.
    bool WaitRecorded(size_t count, double seconds) const {
        const auto bytes = static_cast<std::uintmax_t>(seconds * kRate) * kChannels * 4 + 44;
        return Until(
            [&] {
                const auto files = Recordings();
                if (files.size() != count) return false;
                std::error_code ec;
                for (const auto& f : files)
                    if (fs::file_size(f, ec) < bytes) return false;
                return true;
            },
            60s);
    }

    bool WaitExit(Instance& p, int& status) {
        // A thread this test traces reports its stops here too: wait past them.
        const bool ended = Until(
            [&] {
                return waitpid(p.pid, &status, WNOHANG | __WALL) == p.pid && !WIFSTOPPED(status);
            },
            30s);
        if (ended) p.pid = -1;
        return ended;
    }

    void StopAndWait(Instance& p) {
        ASSERT_EQ(kill(p.pid, SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(WaitExit(p, status)) << "SIGTERM did not end the program";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    std::string Text(const fs::path& file) const {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Stops one thread of the program (the window thread: its id is the
    // process id), the others running on.
    static bool HoldThread(pid_t tid) {
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
        if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) return false;
        int status = 0;
        return waitpid(tid, &status, __WALL) == tid;
    }
    static bool StallThread(pid_t tid, std::chrono::milliseconds duration) {
        if (!HoldThread(tid)) return false;
        std::this_thread::sleep_for(duration);  // the fault itself, not a verdict
        return ptrace(PTRACE_DETACH, tid, nullptr, nullptr) == 0;
    }

    // Whether a signal waits, not yet handled, for the process.
    static bool SignalPending(pid_t pid, int signal) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("ShdPnd:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
        }
        return false;
    }

    OwnDisplay display_;
    fs::path dir_;
    std::string signalName_;
    std::unique_ptr<echolad::test::SignalClient> signal_;
    std::deque<Instance> programs_;  // references stay valid
};

// A 3 s stall of the window thread and one of the X server while recording:
// the writer and the driver keep going, not a frame is lost.
TEST_F(LiveFaults, StalledWindowThreadAndXServerLoseNoFrame) {
    Instance& p = Launch("faults-stall");
    ClickRecord(p);
    ASSERT_TRUE(WaitRecorded(1, 1.0)) << "the recording does not grow";
    EXPECT_TRUE(StallThread(p.pid, 3s))
        << "the window thread could not be stopped: " << std::strerror(errno);
    ASSERT_EQ(kill(display_.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(3s);  // the fault itself, not a verdict
    ASSERT_EQ(kill(display_.pid(), SIGCONT), 0);
    ASSERT_TRUE(WaitRecorded(1, 8.0)) << "the recording stopped growing";
    StopAndWait(p);
    const auto files = Recordings();
    ASSERT_EQ(files.size(), 1u);
    const FrameCheck check = CheckFrames(files[0]);
    EXPECT_EQ(check.channels, kChannels);
    EXPECT_EQ(check.rate, kRate);
    EXPECT_GE(check.frames, 8 * kRate);
    EXPECT_EQ(check.leadingSilence, 0);
    EXPECT_EQ(check.discontinuities, 0);
    EXPECT_EQ(check.lostFrames, 0);
    EXPECT_EQ(check.wrongSamples, 0);
    EXPECT_NE(Text(p.log).find("потеряно кадров: 0"), std::string::npos)
        << "the end of the recording was not summed up: " << Text(p.log);
}

// The X server goes away while recording: the program ends through its close
// sequence (no abort), the file is finished with a correct header and the
// settings are saved.
TEST_F(LiveFaults, XServerGoneFinishesTheRecordingAndSavesTheSettings) {
    Instance& p = Launch("faults-xgone");
    ClickRecord(p);
    ASSERT_TRUE(WaitRecorded(1, 1.0)) << "the recording does not grow";
    display_.Stop();
    int status = 0;
    ASSERT_TRUE(WaitExit(p, status)) << "the program outlived its X server";
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << "\n"
                                      << Text(p.log);
    const auto files = Recordings();
    ASSERT_EQ(files.size(), 1u);
    const FrameCheck check = CheckFrames(files[0]);
    EXPECT_EQ(static_cast<std::uintmax_t>(44 + check.frames * kChannels * 4),
              fs::file_size(files[0]));
    EXPECT_GE(check.frames, kRate);
    EXPECT_EQ(check.discontinuities, 0);
    EXPECT_EQ(check.wrongSamples, 0);
    EXPECT_NE(Text(dir_ / "Эхолад.ini").find("FFTWindowNum="), std::string::npos)
        << Text(dir_ / "Эхолад.ini");
}

// kill -9 while recording: the file reads in libsndfile, frames checked, and
// its header counts all but at most the last second of what is on disk.
TEST_F(LiveFaults, KilledProgramLeavesAReadableFileShortOfAtMostASecond) {
    Instance& p = Launch("faults-kill");
    ClickRecord(p);
    ASSERT_TRUE(WaitRecorded(1, 2.0)) << "the recording does not grow";
    ASSERT_EQ(kill(p.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(WaitExit(p, status));
    const auto files = Recordings();
    ASSERT_EQ(files.size(), 1u);
    const FrameCheck check = CheckFrames(files[0]);
    const auto onDisk = static_cast<int64_t>((fs::file_size(files[0]) - 44) / (kChannels * 4));
    EXPECT_GE(check.frames, kRate);
    EXPECT_LE(onDisk - check.frames, kRate) << "more than a second unaccounted for";
    EXPECT_GE(onDisk, check.frames);
    EXPECT_EQ(check.discontinuities, 0);
    EXPECT_EQ(check.wrongSamples, 0);
}

// A second SIGTERM while the close cannot go on (the window thread is held
// before it could start it) ends the program at once, status 128 + 15, and
// the recording's header counts what reached the file.
TEST_F(LiveFaults, SecondTerminationSignalEndsAtOnceWithTheHeaderDone) {
    Instance& p = Launch("faults-term2");
    ClickRecord(p);
    ASSERT_TRUE(WaitRecorded(1, 1.0)) << "the recording does not grow";
    ASSERT_TRUE(HoldThread(p.pid)) << std::strerror(errno);
    ASSERT_EQ(kill(p.pid, SIGTERM), 0);
    // The first is handled (by another thread) before the second is sent:
    // two pending ones would be one.
    ASSERT_TRUE(Until([&] { return !SignalPending(p.pid, SIGTERM); }, 30s));
    ASSERT_EQ(kill(p.pid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(WaitExit(p, status)) << "the second SIGTERM did not end the program";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const auto files = Recordings();
    ASSERT_EQ(files.size(), 1u);
    const FrameCheck check = CheckFrames(files[0]);
    const auto onDisk = static_cast<int64_t>((fs::file_size(files[0]) - 44) / (kChannels * 4));
    EXPECT_GE(check.frames, kRate);
    EXPECT_LE(onDisk - check.frames, kRate / 10) << "the header lags the data";
    EXPECT_GE(onDisk, check.frames);
    EXPECT_EQ(check.discontinuities, 0);
    EXPECT_EQ(check.wrongSamples, 0);
}

// A killed JACK server leaves its clients' semaphores in /dev/shm
// ("jack_sem.UID_SERVER_CLIENT"; a clean exit removes them): the test's own
// server's, removed by name.
void RemoveSemaphoresOf(const std::string& server) {
    const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + server + "_";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
}

// The JACK server killed and started again while recording (a server of the
// test's own): the file ends where the server went, the recording goes on in
// "NAME_2.wav" once it is back, each file without a jump inside, and the cut
// is told.
TEST_F(LiveFaults, ServerRestartEndsTheFileAndGoesOnInTheNext) {
    signal_.reset();
    // Named after the run's server, so that whatever it leaves is the run's.
    const char* run = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server =
        std::string(run != nullptr ? run : "echolad") + "-faults-" + std::to_string(getpid());
    const auto startServer = [&] {
        return Spawn({"jackd", "-n", server, "-r", "-S", "-d", "dummy", "-r", std::to_string(kRate),
                      "-p", "512", "-C", "8", "-P", "8"},
                     {}, (dir_ / "jackd.log").string());
    };
    // The run's server name comes back however the test ends.
    struct ServerName {
        std::string saved;
        explicit ServerName(const std::string& own) {
            if (const char* s = std::getenv("JACK_DEFAULT_SERVER")) saved = s;
            setenv("JACK_DEFAULT_SERVER", own.c_str(), 1);
        }
        ~ServerName() { setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1); }
    } name(server);
    pid_t jackd = startServer();
    ASSERT_GT(jackd, 0);
    // Ended with SIGTERM, so that the server leaves JACK's registry of
    // servers: one killed stays in it (the restart below, under the same name,
    // takes its place back), and the registry holds only a few.
    struct Reap {
        pid_t& pid;
        ~Reap() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } reap{jackd};
    const auto newSignal = [&] {
        static int serial = 0;
        signalName_ = "faults-restart-signal-" + std::to_string(++serial);
        signal_ = std::make_unique<echolad::test::SignalClient>(signalName_.c_str());
        return signal_->ok();
    };
    // jackd2 holds at most eight servers a machine ("Too many servers already
    // active"): with other runs' servers up, the test's own waits for a place.
    const auto serverUp = [&] {
        if (jackd > 0 && waitpid(jackd, nullptr, WNOHANG) == jackd) {
            jackd = -1;
            if (Text(dir_ / "jackd.log").find("Too many servers already active") ==
                std::string::npos)
                return false;
            std::this_thread::sleep_for(500ms);
            jackd = startServer();
            return false;
        }
        return newSignal();
    };
    ASSERT_TRUE(Until(serverUp, 60s))
        << "the test's own JACK server did not come up: " << Text(dir_ / "jackd.log");
    Instance& p = Launch("faults-restart");
    ClickRecord(p);
    ASSERT_TRUE(WaitRecorded(1, 1.0)) << "the recording does not grow";
    // The server first: a source gone before it would be recorded as silence.
    kill(jackd, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    waitpid(jackd, nullptr, 0);
    signal_.reset();
    RemoveSemaphoresOf(server);
    std::this_thread::sleep_for(1s);  // the outage itself, not a verdict
    const auto restarted = std::chrono::steady_clock::now();
    jackd = startServer();
    ASSERT_GT(jackd, 0);
    ASSERT_TRUE(Until(serverUp, 60s))
        << "the server did not come back: " << Text(dir_ / "jackd.log");
    // The driver finds the server again by itself; the new source is connected.
    const std::string port = p.client + ":in_8";
    ASSERT_TRUE(
        Until([&] { return jack_port_by_name(signal_->client(), port.c_str()) != nullptr; }, 30s))
        << "the driver did not come back to the server";
    ASSERT_TRUE(signal_->ConnectTo(p.client));
    ASSERT_TRUE(Until([&] { return Recordings().size() == 2; }, 30s)) << "no second file";
    ASSERT_TRUE(Until(
        [&] {
            std::error_code ec;
            return fs::file_size(Recordings()[1], ec) >= 44u + kRate * kChannels * 4u;
        },
        30s))
        << "the second file does not grow";
    StopAndWait(p);
    signal_.reset();
    const auto files = Recordings();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].filename().string(), files[0].stem().string() + "_2.wav");
    for (const auto& f : files) {
        const FrameCheck check = CheckFrames(f);
        EXPECT_GE(check.frames, kRate / 2) << f;
        // The second file may begin in silence, before the new source is
        // connected; from the signal on, each file is without a jump.
        EXPECT_EQ(check.discontinuities, 0) << f;
        EXPECT_EQ(check.wrongSamples, 0) << f;
    }
    const std::string log = Text(p.log);
    EXPECT_NE(log.find("источник прерывался"), std::string::npos) << log;
    // The outage is summed with its duration: at least the time no server ran.
    const std::string summary = "потеряно кадров: ";
    const std::size_t ended = log.find("закончена: файлов 2");
    ASSERT_NE(ended, std::string::npos) << log;
    const std::size_t at = log.find(summary, ended);
    ASSERT_NE(at, std::string::npos) << log;
    const long long lost = std::stoll(log.substr(at + summary.size()));
    const double down = std::chrono::duration<double>(restarted - killed).count();
    std::printf("server outage: at least %.3f s without a server, %lld frames told lost (%.3f s)\n",
                down, lost, static_cast<double>(lost) / kRate);
    EXPECT_GE(lost, static_cast<long long>((down - 0.05) * kRate)) << log;
}

// The server comes back at another rate while recording: the first file
// ends with the old rate's frames; after the reset (ASIO off and on, as the
// program asks) the recording goes on in the next file at the new rate, with
// a header of that rate and no frame of the other; the inputs are fed again
// by the sources they had (the user's connections, made by the test); and
// the messages name the part they speak of.
TEST_F(LiveFaults, ServerBackAtAnotherRateContinuesAtTheNewRate) {
    signal_.reset();
    const char* run = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server =
        std::string(run != nullptr ? run : "echolad") + "-rate-" + std::to_string(getpid());
    const auto startServer = [&](int rate) {
        return Spawn({"jackd", "-n", server, "-r", "-S", "-d", "dummy", "-r", std::to_string(rate),
                      "-p", "512", "-C", "8", "-P", "8"},
                     {}, (dir_ / "jackd.log").string());
    };
    struct ServerName {
        std::string saved;
        explicit ServerName(const std::string& own) {
            if (const char* s = std::getenv("JACK_DEFAULT_SERVER")) saved = s;
            setenv("JACK_DEFAULT_SERVER", own.c_str(), 1);
        }
        ~ServerName() { setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1); }
    } name(server);
    pid_t jackd = startServer(kRate);
    ASSERT_GT(jackd, 0);
    struct Reap {
        pid_t& pid;
        ~Reap() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } reap{jackd};
    // One source name across the restart: the driver's remembered sources.
    signalName_ = "faults-rate-signal";
    const auto newSignal = [&] {
        signal_ = std::make_unique<echolad::test::SignalClient>(signalName_.c_str());
        return signal_->ok();
    };
    ASSERT_TRUE(Until(newSignal, 30s)) << "the test's own JACK server did not come up";
    Instance& p = Launch("faults-rate");
    ClickRecord(p);
    ASSERT_TRUE(WaitRecorded(1, 1.0)) << "the recording does not grow";
    kill(jackd, SIGKILL);
    waitpid(jackd, nullptr, 0);
    signal_.reset();
    RemoveSemaphoresOf(server);
    jackd = startServer(44100);
    ASSERT_GT(jackd, 0);
    ASSERT_TRUE(Until(newSignal, 30s)) << "the server did not come back";
    // The driver comes back by itself and is reopened for the reset; its
    // inputs are fed by the sources they had, without the test's help.
    const std::string in1 = p.client + ":in_1";
    ASSERT_TRUE(Until(
        [&] {
            jack_port_t* port = jack_port_by_name(signal_->client(), in1.c_str());
            return port != nullptr &&
                   jack_port_connected_to(port, signal_->OutputName(0).c_str()) != 0;
        },
        30s))
        << "the inputs lost their sources: " << Text(p.log);
    ASSERT_TRUE(Until([&] { return Text(p.log).find("44100") != std::string::npos; }, 30s))
        << Text(p.log);
    std::this_thread::sleep_for(1s);  // the reset's reopening, not a verdict
    for (int k = 1; k < kChannels; ++k) {
        jack_port_t* port = jack_port_by_name(signal_->client(),
                                              (p.client + ":in_" + std::to_string(k + 1)).c_str());
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(jack_port_connected_to(port, signal_->OutputName(k).c_str())) << k;
    }
    ClickAsio(p);  // off
    ClickAsio(p);  // and on: capture at the new rate, the recording goes on
    ASSERT_TRUE(Until([&] { return Recordings().size() == 2; }, 30s)) << "no second file";
    ASSERT_TRUE(Until(
        [&] {
            std::error_code ec;
            return fs::file_size(Recordings()[1], ec) >= 44u + 44100u * kChannels * 4u;
        },
        30s))
        << "the second file does not grow: " << Text(p.log);
    StopAndWait(p);
    signal_.reset();
    const auto files = Recordings();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].filename().string(), files[0].stem().string() + "_2.wav");
    const FrameCheck first = CheckFrames(files[0]);
    const FrameCheck second = CheckFrames(files[1]);
    EXPECT_EQ(first.rate, kRate);
    EXPECT_EQ(second.rate, 44100);
    EXPECT_EQ(first.discontinuities, 0);
    EXPECT_EQ(second.discontinuities, 0);
    EXPECT_EQ(second.wrongSamples, 0);
    const std::string log = Text(p.log);
    EXPECT_NE(log.find("\u00AB" + files[1].string() + "\u00BB"), std::string::npos) << log;
}

// What the frame numbers of channel 1 carry across a file: the frames of the
// server's time that no period brought (forward jumps) and those that came
// again (a period delivered twice: the number steps back).
struct FrameTimeGaps {
    int64_t lost = 0;
    int64_t repeated = 0;
    int64_t mixedFrames = 0;  // frames whose channels belong to different periods
};

FrameTimeGaps MeasureGaps(const std::vector<fs::path>& files) {
    FrameTimeGaps gaps;
    for (const fs::path& file : files) {
        SF_INFO info{};
        SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
        if (f == nullptr || info.channels != kChannels) {
            ADD_FAILURE() << "libsndfile cannot read " << file;
            if (f != nullptr) sf_close(f);
            continue;
        }
        std::vector<float> data(static_cast<size_t>(info.frames) * kChannels);
        sf_readf_float(f, data.data(), info.frames);
        sf_close(f);
        int64_t i = 0;
        while (i < info.frames && data[static_cast<size_t>(i) * kChannels + 6] == 0.0f) ++i;
        int64_t previous = -1;
        for (; i < info.frames; ++i) {
            const float* frame = &data[static_cast<size_t>(i) * kChannels];
            const int64_t n = echolad::test::SignalFrameOf(frame[0]);
            if (previous >= 0) {
                const int64_t step = ((n - previous) % 65536 + 65536) % 65536;
                if (step == 0 || step > 32768)
                    gaps.repeated += 65536 - step + 1;  // back to n: these came again
                else
                    gaps.lost += step - 1;
            }
            previous = n;
            for (int c = 1; c < kChannels; ++c) {
                const float want = echolad::test::AfterRoundTrip(
                    echolad::test::TestSignal(c, static_cast<uint64_t>(n)));
                if (!(std::isnan(want) ? std::isnan(frame[c]) : frame[c] == want)) {
                    ++gaps.mixedFrames;
                    break;
                }
            }
        }
    }
    return gaps;
}

// The number after `label` in the recording's closing summary of the log.
int64_t SummaryNumber(const std::string& log, const std::string& label) {
    const std::size_t ended = log.rfind("закончена: файлов");
    if (ended == std::string::npos) return -1;
    const std::size_t at = log.find(label, ended);
    if (at == std::string::npos || at > log.find('\n', ended)) return -1;
    return std::stoll(log.substr(at + label.size()));
}

enum class StoppedServer { AsynchronousJackd2, SynchronousJackd2, PipeWire };

// The private PipeWire of the run (its runtime folder in
// ECHOLAD_TEST_PIPEWIRE_RUNTIME), when this program runs on PipeWire's JACK
// library (under pw-jack): its daemon's process, else -1.
pid_t PipeWireDaemon() {
    const char* runtime = std::getenv("ECHOLAD_TEST_PIPEWIRE_RUNTIME");
    Dl_info info{};
    if (runtime == nullptr || runtime[0] == '\0' ||
        dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0 ||
        info.dli_fname == nullptr ||
        std::string(info.dli_fname).find("pipewire") == std::string::npos)
        return -1;
    const std::string want = std::string("XDG_RUNTIME_DIR=") + runtime;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "pipewire") continue;
        std::ifstream environ(e.path() / "environ");
        std::string var;
        while (std::getline(environ, var, '\0'))
            if (var == want) return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

class ServerStops : public LiveFaults, public ::testing::WithParamInterface<StoppedServer> {
  protected:
    void SetUp() override {
        if (GetParam() == StoppedServer::PipeWire) {
            // The suite runs this case under pw-jack (ctest's
            // gui_live_faults_pipewire); anywhere else it has no PipeWire.
            if (PipeWireDaemon() < 0) GTEST_SKIP() << "not on the run's private PipeWire";
            // The private instance, never the user's: its runtime folder and
            // bus; PipeWire's JACK has one "default" server.
            setenv("XDG_RUNTIME_DIR", std::getenv("ECHOLAD_TEST_PIPEWIRE_RUNTIME"), 1);
            if (const char* bus = std::getenv("ECHOLAD_TEST_PIPEWIRE_BUS"))
                setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
            unsetenv("JACK_DEFAULT_SERVER");
            unsetenv("PIPEWIRE_REMOTE");
        }
        LiveFaults::SetUp();
    }
};

// A server (a jackd2 of the test's own, asynchronous as by default or
// synchronous, or the run's PipeWire) stopped five times for 50 to 200 ms
// under a recording, the source playing the server's frame time: the frames
// the program says are lost are the frames of the server's time that the
// file lacks, and the frames it says came twice are those the file repeats,
// but for the late cycles it tells.
TEST_P(ServerStops, LossesToldAreTheGapsTheFileCarries) {
    const StoppedServer kind = GetParam();
    const bool synchronous = kind == StoppedServer::SynchronousJackd2;
    const char* kindName = kind == StoppedServer::PipeWire ? "PipeWire"
                           : synchronous                   ? "synchronous jackd2"
                                                           : "asynchronous jackd2";
    pid_t server = -1;
    struct ServerName {
        std::string saved;
        bool set = false;
        void Use(const std::string& own) {
            if (const char* s = std::getenv("JACK_DEFAULT_SERVER")) saved = s;
            setenv("JACK_DEFAULT_SERVER", own.c_str(), 1);
            set = true;
        }
        ~ServerName() {
            if (set) setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
        }
    } name;
    // A jackd of the test's own is ended with SIGTERM (after a SIGCONT), so
    // that it leaves JACK's registry; PipeWire only goes on.
    struct Reap {
        pid_t pid = -1;
        bool own = false;
        ~Reap() {
            if (pid <= 0) return;
            kill(pid, SIGCONT);
            if (!own) return;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reap;
    if (kind == StoppedServer::PipeWire) {
        server = PipeWireDaemon();
        reap.pid = server;
    } else {
        signal_.reset();
        const char* run = std::getenv("JACK_DEFAULT_SERVER");
        const std::string own = std::string(run != nullptr ? run : "echolad") + "-stops-" +
                                (synchronous ? "sync-" : "async-") + std::to_string(getpid());
        std::vector<std::string> args{"jackd", "-n", own, "-r"};
        if (synchronous) args.push_back("-S");
        for (const char* a : {"-d", "dummy", "-r", "48000", "-p", "512", "-C", "8", "-P", "8"})
            args.push_back(a);
        name.Use(own);
        server = Spawn(args, {}, (dir_ / "jackd.log").string());
        ASSERT_GT(server, 0);
        reap.pid = server;
        reap.own = true;
        // Up before a client of this process opens it (a client that meets a
        // server that never came up may crash inside libjack).
        if (std::system(("jack_wait -s " + own + " -w -t 20 >/dev/null 2>&1").c_str()) != 0) {
            const std::string why = Text(dir_ / "jackd.log");
            // jackd2 keeps at most eight servers per machine in its registry.
            if (why.find("Too many servers already active") != std::string::npos)
                GTEST_SKIP() << "JACK's registry of servers is full on this machine";
            FAIL() << "the test's own JACK server did not come up: " << why;
        }
        ASSERT_TRUE(Until(
            [&] {
                signalName_ = "faults-stops-signal";
                signal_ = std::make_unique<echolad::test::SignalClient>(signalName_.c_str());
                return signal_->ok();
            },
            30s))
            << "the test's own JACK server did not come up";
    }
    Instance& p = Launch(kind == StoppedServer::PipeWire ? "faults-stops-pw"
                         : synchronous                   ? "faults-stops-sync"
                                                         : "faults-stops-async");
    ClickRecord(p);
    ASSERT_TRUE(WaitRecorded(1, 1.0)) << "the recording does not grow";
    for (const int ms : {50, 200, 120, 80, 170}) {
        // The fault itself, not a verdict: the server stands still.
        kill(server, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        kill(server, SIGCONT);
        std::this_thread::sleep_for(700ms);
    }
    StopAndWait(p);
    const std::string log = Text(p.log);
    const FrameTimeGaps measured = MeasureGaps(Recordings());
    const int64_t lost = SummaryNumber(log, "потеряно кадров: ");
    const int64_t repeated = SummaryNumber(log, "повторено кадров: ");
    std::printf(
        "%s, five stops: told lost %lld, repeated %lld, late cycles %lld; the file "
        "lacks %lld, repeats %lld, %lld frames mix periods\n",
        kindName, static_cast<long long>(lost), static_cast<long long>(repeated),
        static_cast<long long>(SummaryNumber(log, "поздних циклов: ")),
        static_cast<long long>(measured.lost), static_cast<long long>(measured.repeated),
        static_cast<long long>(measured.mixedFrames));
    // Every frame is accounted for: lost, repeated, or in a late cycle the
    // program told. A late cycle (the buffer read the next cycle's time)
    // hides either nothing (the server ran ahead) or a period lost together
    // with one delivered twice (the client itself ran late and the source
    // had already written its next period), which the frame times cannot
    // tell apart (docs/drivers.md); on a loaded machine the second happens.
    const int64_t late = SummaryNumber(log, "поздних циклов: ");
    EXPECT_EQ(measured.lost - lost, measured.repeated - repeated) << log;
    EXPECT_GE(measured.lost - lost, 0) << log;
    EXPECT_LE(measured.lost - lost, late * 512) << log;
    if (kind != StoppedServer::AsynchronousJackd2) {
        EXPECT_EQ(late, 0) << log;
    }
    if (kind != StoppedServer::PipeWire) signal_.reset();
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerStops,
                         ::testing::Values(StoppedServer::AsynchronousJackd2,
                                           StoppedServer::SynchronousJackd2,
                                           StoppedServer::PipeWire),
                         [](const ::testing::TestParamInfo<StoppedServer>& row) {
                             switch (row.param) {
                                 case StoppedServer::AsynchronousJackd2:
                                     return std::string("AsynchronousJackd2");
                                 case StoppedServer::SynchronousJackd2:
                                     return std::string("SynchronousJackd2");
                                 case StoppedServer::PipeWire:
                                     break;
                             }
                             return std::string("PipeWire");
                         });

// Two instances in one folder record at once: two files, each complete.
TEST_F(LiveFaults, TwoInstancesRecordIntoTwoFiles) {
    Instance& one = Launch("faults-one");
    Instance& two = Launch("faults-two");
    ClickRecord(one);
    ClickRecord(two);
    ASSERT_TRUE(WaitRecorded(2, 1.0)) << "two growing recordings expected";
    StopAndWait(one);
    StopAndWait(two);
    const auto files = Recordings();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) {
        const FrameCheck check = CheckFrames(f);
        EXPECT_GE(check.frames, kRate) << f;
        EXPECT_EQ(check.discontinuities, 0) << f;
        EXPECT_EQ(check.wrongSamples, 0) << f;
    }
}

}  // namespace
