// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a real X server (Xvfb, display in ECHOLAD_TEST_DISPLAY),
// driven by real input events: xdotool clicks at the controls' places, import
// takes screenshots. The program runs from a directory of its own with the
// signal generator selected, so that it captures and analyses live.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool Have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

class XvfbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* d = std::getenv("ECHOLAD_TEST_DISPLAY");
        if (d == nullptr || *d == '\0') GTEST_SKIP() << "ECHOLAD_TEST_DISPLAY is not set";
        for (const char* tool : {"xdotool", "import"}) {
            if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        display_ = d;
        const fs::path bin = fs::path(ECHOLAD_BINARY_DIR) / "bin";
        dir_ = fs::temp_directory_path() / ("echolad-xvfb-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A program directory of its own: the settings file and the recordings
        // land here, the host library and the drivers are the build's.
        fs::copy_file(bin / "echolad", dir_ / "echolad");
        for (const char* shared : {"libopenasio.so", "drivers"}) {
            if (fs::exists(bin / shared)) fs::create_directory_symlink(bin / shared, dir_ / shared);
        }
        // A portable folder, as the build's own: settings and recordings stay here.
        std::ofstream(dir_ / "portable").put('\n');
        // The signal generator is line 0 of the bundled drivers; connect at once.
        std::ofstream ini(dir_ / "Эхолад.ini");
        ini << "[Spectrum]\nASIO_Index=0\n[Place]\nSpectrumLeft=20\nSpectrumTop=10\n"
               "[Settings]\nConnect=1\n";
        shots_ = fs::path(ECHOLAD_BINARY_DIR) / "gui-screenshots";
        fs::create_directories(shots_);
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string Env() const { return "DISPLAY=" + display_ + " "; }

    // With `log`, the program's stdout and stderr go to that file.
    void Start(std::vector<std::string> args = {}, const fs::path& log = {}) {
        const std::string program = (dir_ / "echolad").string();
        // A home of its own: the drivers' settings files of the user who runs
        // the tests (the generator's tones, say) must not change what is recorded.
        const fs::path home = dir_ / "home";
        fs::create_directories(home);
        std::vector<std::string> env{"DISPLAY=" + display_, "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                     "ECHOLAD_STATS=" + (dir_ / "stats").string()};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string var(*e);
            bool replaced = false;
            for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "HOME=", "XDG_CONFIG_HOME=",
                                     "XDG_DATA_HOME=", "ECHOLAD_STATS="})
                replaced = replaced || var.rfind(name, 0) == 0;
            if (!replaced) env.push_back(var);
        }
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!log.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        const int rc =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
        started_ = std::chrono::steady_clock::now();
    }

    // One SIGTERM: the program must end through its close sequence (status
    // 0). Returns the seconds it took, or a negative number when it did not
    // end within `limit`.
    double TerminateOnce(std::chrono::milliseconds limit = 30s) {
        const auto sent = std::chrono::steady_clock::now();
        if (kill(pid_, SIGTERM) != 0) return -1;
        int status = 0;
        if (!WaitExit(status, limit)) return -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    }

    std::string Text(const fs::path& file) const {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The window's id and the screen position of its client area.
    bool FindWindow() {
        for (int i = 0; i < 100; ++i) {
            // By process id: other tests may show windows on the same display.
            std::string id = Capture(Env() + "xdotool search --onlyvisible --pid " +
                                     std::to_string(pid_) + " --name 'Эхолад' 2>/dev/null");
            if (!id.empty()) {
                window_ = id.substr(0, id.find('\n'));
                std::istringstream geo(
                    Capture(Env() + "xdotool getwindowgeometry --shell " + window_));
                std::string line;
                while (std::getline(geo, line)) {
                    if (line.rfind("X=", 0) == 0) x_ = std::stoi(line.substr(2));
                    if (line.rfind("Y=", 0) == 0) y_ = std::stoi(line.substr(2));
                    if (line.rfind("WIDTH=", 0) == 0) w_ = std::stoi(line.substr(6));
                    if (line.rfind("HEIGHT=", 0) == 0) h_ = std::stoi(line.substr(7));
                }
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // A real click at a point of the client area.
    void ClickAt(int cx, int cy) {
        // On top first, so that no other window on the display takes the click.
        const std::string cmd = Env() + "xdotool windowraise " + window_ + " mousemove " +
                                std::to_string(x_ + cx) + " " + std::to_string(y_ + cy) +
                                " sleep 0.1 click 1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::this_thread::sleep_for(150ms);
    }

    QImage Shot(const std::string& name) {
        const fs::path file = shots_ / name;
        EXPECT_EQ(std::system((Env() + "xdotool windowraise " + window_).c_str()), 0);
        const std::string cmd = Env() + "import -window root -crop " + std::to_string(w_) + "x" +
                                std::to_string(h_) + "+" + std::to_string(x_) + "+" +
                                std::to_string(y_) + " +repage '" + file.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return QImage(QString::fromStdString(file.string()));
    }

    // The program's counters (ECHOLAD_STATS, rewritten once a second):
    // presents that reached the screen and blocks analysed.
    struct Stats {
        uint64_t presents = 0, blocks = 0;
    };
    Stats ReadStats() const {
        Stats st;
        std::ifstream f(dir_ / "stats");
        std::string word;
        f >> word >> st.presents >> word >> st.blocks;
        return st;
    }

    void CheckRecording(double atLeast, double atMost);
    void CheckFragment();

    // Polls `done` until it holds or `limit` has passed: a loaded machine only
    // makes the wait longer, never the verdict different.
    template <typename F>
    static bool Until(F done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // The recordings in ЗАПИСИ (the fragment file aside).
    std::vector<fs::path> Recordings() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "ЗАПИСИ", ec)) {
            if (e.path().extension() == ".wav" && e.path().filename() != "Фрагмент.wav")
                files.push_back(e.path());
        }
        return files;
    }

    // Waits until the one recording holds at least `bytes` of samples on disk.
    bool WaitRecorded(std::uintmax_t bytes) const {
        return Until(
            [&] {
                const auto files = Recordings();
                std::error_code ec;
                return files.size() == 1 && fs::file_size(files[0], ec) >= 44 + bytes;
            },
            30s);
    }

    bool WaitExit(int& status, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Records about a second through sbRecord, closes the program with
    // SIGTERM and gives the recording's format and frames (then removes it).
    SF_INFO RecordAndClose(std::vector<float>& frames) {
        SF_INFO info{};
        EXPECT_TRUE(FindWindow()) << "the window did not appear";
        ClickAt(884 + 25, 525 + 7);  // sbRecord down: all eight channels
        EXPECT_TRUE(WaitRecorded(std::uintmax_t{44100} * 8 * 4)) << "the recording does not grow";
        EXPECT_EQ(kill(pid_, SIGTERM), 0);
        int status = 0;
        EXPECT_TRUE(WaitExit(status, 10s)) << "SIGTERM did not close the window";
        const std::vector<fs::path> files = Recordings();
        if (files.size() != 1) return info;
        if (SNDFILE* f = sf_open(files[0].c_str(), SFM_READ, &info)) {
            frames.resize(static_cast<size_t>(info.frames) * info.channels);
            sf_readf_float(f, frames.data(), info.frames);
            sf_close(f);
        }
        fs::remove(files[0]);
        return info;
    }

    std::string Settings() const {
        std::ifstream ini(dir_ / "Эхолад.ini");
        std::stringstream text;
        text << ini.rdbuf();
        return text.str();
    }

    std::string display_;
    fs::path dir_, shots_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    std::string window_;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

// Amplitude and phase (degrees) of the component at f Hz over the first n
// frames of channel c: one DFT bin, exact when n spans whole periods.
std::pair<double, double> Tone(const std::vector<float>& frames, int channels, int c, double f,
                               int rate, int n) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
        const double w = 2 * M_PI * f * i / rate;
        re += frames[static_cast<size_t>(i) * channels + c] * std::cos(w);
        im -= frames[static_cast<size_t>(i) * channels + c] * std::sin(w);
    }
    return {2 * std::hypot(re, im) / n, std::atan2(im, re) * 180 / M_PI};
}

// The recording a click on sbRecord made: one 8-channel 32-bit float file at
// the generator's rate, about two seconds long, carrying the generator's
// tones: 1000 Hz at 0.25 on every channel, lagging 45 degrees per channel,
// and k x 1500 Hz at 0.125 on channel k.
void XvfbTest::CheckRecording(double atLeast, double atMost) {
    const std::vector<fs::path> files = Recordings();
    ASSERT_EQ(files.size(), 1u) << "one recording expected";
    SF_INFO info{};
    SNDFILE* f = sf_open(files[0].c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 8);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_GE(info.frames, static_cast<sf_count_t>(info.samplerate * atLeast));
    EXPECT_LE(info.frames, static_cast<sf_count_t>(info.samplerate * atMost));
    std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
    EXPECT_EQ(sf_readf_float(f, frames.data(), info.frames), info.frames);
    sf_close(f);
    EXPECT_EQ(info.samplerate, 48000);
    if (info.samplerate != 48000 || info.channels != 8 || info.frames < 48000) return;

    const double reference = Tone(frames, 8, 0, 1000, 48000, 48000).second;
    for (int k = 1; k <= 8; ++k) {
        const auto [a, p] = Tone(frames, 8, k - 1, 1000, 48000, 48000);
        EXPECT_NEAR(a, 0.25, 0.01) << "channel " << k;
        // Compared on the circle: a lag of 180 degrees may come out as -180.
        const double lag = reference - p;
        EXPECT_NEAR(std::remainder(lag - (k - 1) * 45.0, 360.0), 0.0, 1.0) << "channel " << k;
        EXPECT_NEAR(Tone(frames, 8, k - 1, 1500.0 * k, 48000, 48000).first, 0.125, 0.01)
            << "channel " << k;
    }
}

// Peak of channel c over frames [from, to).
float Peak(const std::vector<float>& frames, int channels, int c, int64_t from, int64_t to) {
    float peak = 0;
    for (int64_t i = from; i < to; ++i) {
        peak = std::max(peak, std::fabs(frames[static_cast<size_t>(i) * channels + c]));
    }
    return peak;
}

// "Фрагмент.wav" after a few seconds of capture: full size, the captured
// signal at its end and the rings' untouched silence at its start.
void XvfbTest::CheckFragment() {
    SF_INFO info{};
    SNDFILE* f = sf_open((dir_ / "ЗАПИСИ" / "Фрагмент.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 8);
    EXPECT_EQ(info.frames, 1048575);
    std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
    EXPECT_EQ(sf_readf_float(f, frames.data(), info.frames), info.frames);
    sf_close(f);
    if (info.channels != 8 || info.frames != 1048575) return;
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(Peak(frames, 8, c, 0, 100000), 0.0f) << "channel " << c + 1;
        EXPECT_GT(Peak(frames, 8, c, info.frames - 48000, info.frames), 0.3f)
            << "channel " << c + 1;
    }
}

// Counts pixels of a region that are not near black.
int Lit(const QImage& img, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (QColor(img.pixel(x, y)).lightness() > 40) ++n;
    return n;
}

TEST_F(XvfbTest, RealWindowTakesClicksAtItsControls) {
    Start();
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    ASSERT_EQ(w_, 1069);
    ASSERT_EQ(h_, 832);

    // Live analysis from the generator: the spectrogram fills from the right.
    QImage spectrum;
    Until(
        [&] {
            spectrum = Shot("spectrum.png");
            return !spectrum.isNull() && Lit(spectrum, QRect(900, 0, 124, 512)) > 1000;
        },
        30s);
    ASSERT_FALSE(spectrum.isNull());
    EXPECT_EQ(spectrum.size(), QSize(1069, 832));
    // The backdrop and the frequency scale are painted.
    EXPECT_GT(Lit(spectrum, QRect(1024, 0, 30, 512)), 200);
    EXPECT_GT(Lit(spectrum, QRect(952, 525, 104, 300)), 2000);
    // The newest columns at the right edge carry the generator's tones.
    EXPECT_GT(Lit(spectrum, QRect(900, 0, 124, 512)), 1000) << "no live spectrogram";

    // To the scope view: the level scale appears beside the view.
    const int stripBefore = Lit(spectrum, QRect(1030, 20, 24, 470));
    ClickAt(797 + 25, 805 + 7);  // sbSpectrum
    int stripAfter = stripBefore;
    Until(
        [&] {
            const QImage scope = Shot("scope.png");
            stripAfter = Lit(scope, QRect(1030, 20, 24, 470));
            return stripAfter != stripBefore;
        },
        20s);
    EXPECT_NE(stripBefore, stripAfter) << "the scope's level scale did not replace the Hz scale";

    // The sync clock on and back off, a channel, a mute button.
    ClickAt(952 + 52, 777 + 7);  // sbRealTime
    int clockLit = 0;
    Until(
        [&] {
            clockLit = Lit(Shot("clock.png"), QRect(32, 32, 201, 201));
            return clockLit > 2000;
        },
        20s);
    EXPECT_GT(clockLit, 2000) << "no sync-clock panel";
    ClickAt(952 + 52, 777 + 7);

    // Record at least two seconds of all eight channels (the file's size on disk
    // says when). The generator is paced by the clock, so the recording holds at
    // most the time from the first click until its header is written.
    const auto before = std::chrono::steady_clock::now();
    ClickAt(884 + 25, 525 + 7);  // sbRecord down
    ASSERT_TRUE(WaitRecorded(2 * 48000 * 8 * 4)) << "the recording does not grow";
    ClickAt(884 + 25, 525 + 7);  // sbRecord up
    Until(
        [&] {
            const auto files = Recordings();
            SF_INFO probe{};
            SNDFILE* f = files.size() == 1 ? sf_open(files[0].c_str(), SFM_READ, &probe) : nullptr;
            if (f != nullptr) sf_close(f);
            return probe.frames > 0;
        },
        20s);
    const double span =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    CheckRecording(2.0, span + 0.1);

    // A fragment: the last 1048575 samples of every channel, oldest first.
    ClickAt(816 + 31, 525 + 7);  // sbFrame
    const fs::path fragment = dir_ / "ЗАПИСИ" / "Фрагмент.wav";
    Until(
        [&] {
            std::error_code ec;
            return fs::file_size(fragment, ec) == 44 + std::uintmax_t{1048575} * 8 * 4;
        },
        30s);
    CheckFragment();

    ClickAt(952 + 32, 573 + 7);   // sbChannel3
    ClickAt(1026 + 15, 549 + 7);  // sbMute2

    // Close with sbClose: the program ends normally and keeps the settings.
    ClickAt(952 + 52, 805 + 7);
    int status = 0;
    ASSERT_TRUE(WaitExit(status, 10s)) << "the window did not close";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream ini(dir_ / "Эхолад.ini");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("SpChannel=3"), std::string::npos) << text.str();
}

// The end of a session (SIGTERM) closes the window as its close button does:
// the close sequence finishes an open recording and saves the settings.
TEST_F(XvfbTest, TerminationSignalRunsTheCloseSequence) {
    fs::remove(dir_ / "Эхолад.ini");
    {
        std::ofstream ini(dir_ / "Эхолад.ini");
        ini << "[Spectrum]\nASIO_Index=0\nSpChannel=2\n[Settings]\nConnect=1\n";
    }
    Start();
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    ClickAt(884 + 25, 525 + 7);  // sbRecord down: one channel
    ASSERT_TRUE(WaitRecorded(48000 * 4)) << "the recording does not grow";
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(WaitExit(status, 10s)) << "SIGTERM did not close the window";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream ini(dir_ / "Эхолад.ini");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("SpChannel=2"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("FFTWindowNum="), std::string::npos) << text.str();
    // The recording was finished: its header gives the frames it holds.
    const std::vector<fs::path> files = Recordings();
    ASSERT_EQ(files.size(), 1u);
    SF_INFO info{};
    SNDFILE* f = sf_open(files[0].c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    EXPECT_EQ(info.channels, 1);
    EXPECT_GE(info.frames, 48000);
    // Header and data agree: 44 bytes of header, 4 bytes per frame.
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(files[0])), 44 + 4 * info.frames);
}

// Every block is analysed, but the pictures reach the screen only at the
// presentation rate (--fps 5: one present per 19 of the 93.75 blocks a
// second, where presenting every frame would be one per two blocks), and not
// at all while the window is unmapped; mapped again, it presents again.
TEST_F(XvfbTest, PresentsOnlyWhileTheWindowCanBeSeen) {
    Start({"--fps", "5"});
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    Stats a;
    ASSERT_TRUE(Until([&] { return (a = ReadStats()).blocks > 50 && a.presents > 0; }, 30s))
        << "no blocks analysed, or nothing presented";
    Stats b;
    ASSERT_TRUE(Until([&] { return (b = ReadStats()).blocks > a.blocks + 300; }, 30s));
    EXPECT_GT(b.presents, a.presents);
    // A quarter leaves room for a driver four times slower than its rate.
    EXPECT_LE(b.presents - a.presents, (b.blocks - a.blocks) / 4 + 2)
        << "presented more often than the presentation rate allows";

    ASSERT_EQ(std::system((Env() + "xdotool windowunmap --sync " + window_).c_str()), 0);
    // Once a stats line written after the unmap is seen, nothing more is presented.
    Stats c;
    ASSERT_TRUE(Until([&] { return (c = ReadStats()).blocks > b.blocks + 200; }, 30s));
    Stats d;
    ASSERT_TRUE(Until([&] { return (d = ReadStats()).blocks > c.blocks + 200; }, 30s))
        << "blocks are no longer analysed while the window is unmapped";
    EXPECT_EQ(d.presents, c.presents) << "presented while unmapped";

    ASSERT_EQ(std::system((Env() + "xdotool windowmap --sync " + window_).c_str()), 0);
    EXPECT_TRUE(Until([&] { return ReadStats().presents > d.presents; }, 30s))
        << "nothing presented after the window was mapped again";
}

// A first start from the menu: no settings file anywhere, and the desktop
// entry's --first-start-driver selects the signal generator and connects. A
// later start keeps the settings the first one saved, whatever it names.
TEST_F(XvfbTest, FirstStartDriverSeedsOnlyTheFirstSettings) {
    fs::remove(dir_ / "Эхолад.ini");
    Start({"--first-start-driver", "Генератор сигналов"});
    std::vector<float> frames;
    const SF_INFO first = RecordAndClose(frames);
    EXPECT_EQ(first.samplerate, 48000);  // the generator's rate
    EXPECT_NE(Settings().find("ASIO_Index=0"), std::string::npos) << Settings();
    EXPECT_NE(Settings().find("Connect=1"), std::string::npos) << Settings();

    Start({"--first-start-driver", "Файл WAV"});
    const SF_INFO second = RecordAndClose(frames);
    EXPECT_EQ(second.samplerate, 48000);
    EXPECT_NE(Settings().find("ASIO_Index=0"), std::string::npos) << Settings();
}

// A WAV file on the command line is analysed through the WAV-file driver: what
// the program records is the file's signal at the file's rate.
TEST_F(XvfbTest, AWavFileArgumentIsPlayedThroughTheWavFileDriver) {
    const fs::path input = dir_ / "tone.wav";
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(input.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<float> tone(44100 * 2);
        for (int i = 0; i < 44100; ++i) tone[i * 2] = 0.5f * std::sin(2 * M_PI * 441.0 * i / 44100);
        sf_writef_float(f, tone.data(), 44100);
        sf_close(f);
    }
    Start({input.string()});
    std::vector<float> frames;
    const SF_INFO info = RecordAndClose(frames);
    EXPECT_EQ(info.samplerate, 44100);
    ASSERT_EQ(info.channels, 8);
    ASSERT_GE(info.frames, 44100);
    // Any whole second of a 441 Hz tone holds whole periods.
    EXPECT_NEAR(Tone(frames, 8, 0, 441, 44100, 44100).first, 0.5, 0.01);
    EXPECT_NEAR(Tone(frames, 8, 1, 441, 44100, 44100).first, 0.0, 0.01);
    EXPECT_NE(Settings().find("ASIO_Index=2"), std::string::npos) << Settings();
    EXPECT_NE(Settings().find("Connect=1"), std::string::npos) << Settings();
}

// "Драйвер" opens the generator's panel, a program of its own, beside the
// window: while it is open the window goes on analysing and presenting every
// block; cancelled, the panel goes and capture goes on.
TEST_F(XvfbTest, TheWindowGoesOnWhileTheDriversPanelIsOpen) {
    Start();
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    Stats a;
    ASSERT_TRUE(Until([&] { return (a = ReadStats()).blocks > 50 && a.presents > 0; }, 30s))
        << "no blocks analysed, or nothing presented";
    auto panel = [&] {
        std::string id = Capture(Env() + "xdotool search --onlyvisible --name " +
                                 "'^Генератор сигналов$' 2>/dev/null");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id.substr(0, id.find('\n'));
    };
    ClickAt(909, 556);  // sbDriver
    std::string id;
    ASSERT_TRUE(Until([&] { return !(id = panel()).empty(); }, 30s)) << "no panel appeared";
    // Whatever happens below, the panel program does not outlive the test.
    struct EndPanel {
        std::string pid;
        ~EndPanel() {
            if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
        }
    } end{Capture(Env() + "xdotool getwindowpid " + id + " 2>/dev/null")};
    Stats b = ReadStats();
    Stats c;
    ASSERT_TRUE(Until(
        [&] { return (c = ReadStats()).blocks > b.blocks + 200 && c.presents > b.presents; }, 30s))
        << "the window stood still while the panel was open";
    EXPECT_FALSE(panel().empty()) << "the panel went by itself";

    // Escape cancels the panel; the window keeps capturing.
    const std::string cancel =
        Env() + "xdotool windowraise " + id + " windowfocus --sync " + id + " key Escape";
    ASSERT_EQ(std::system(cancel.c_str()), 0) << cancel;
    EXPECT_TRUE(Until([&] { return panel().empty(); }, 30s)) << "Escape left the panel open";
    Stats d = ReadStats();
    EXPECT_TRUE(Until([&] { return ReadStats().blocks > d.blocks + 100; }, 30s))
        << "capture stopped with the panel";
}

// Real key presses on the X server: Ctrl+S saves the window's picture beside
// the recordings, ? opens the keys' help, Ctrl+Q (with the help still open)
// closes as "Закрыть" does.
TEST_F(XvfbTest, KeysFromTheKeyboard) {
    Start();
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    const auto key = [&](const std::string& keys) {
        const std::string cmd = Env() + "xdotool windowraise " + window_ + " windowfocus --sync " +
                                window_ + " key --clearmodifiers " + keys;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    key("ctrl+s");
    const auto pictures = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "ЗАПИСИ", ec))
            if (e.path().extension() == ".png") found.push_back(e.path());
        return found;
    };
    ASSERT_TRUE(Until([&] { return pictures().size() == 1; }, 30s)) << "Ctrl+S saved no picture";
    QImage picture;
    ASSERT_TRUE(Until([&] { return picture.load(QString::fromStdString(pictures()[0])); }, 30s));
    EXPECT_EQ(picture.size(), QSize(1069, 832));
    key("question");
    EXPECT_TRUE(Until(
        [&] {
            return !Capture(Env() + "xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                            " --name 'клавиши' 2>/dev/null")
                        .empty();
        },
        30s))
        << "? showed no help";
    key("ctrl+q");
    int status = 0;
    ASSERT_TRUE(WaitExit(status, 30s)) << "Ctrl+Q did not close the window";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(Settings().find("FFTWindowNum="), std::string::npos) << Settings();
}

// An X server of its own of the given size, for the screens the run's
// server is not: it picks a free display itself (-displayfd).
class OwnXServer {
  public:
    OwnXServer(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> args{"Xvfb", "-displayfd", fd,          "-noreset", "-screen",
                                      "0",    screen,       "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~OwnXServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

struct ScreenRow {
    const char* name;
    int width, height;
    const char* scroll;  // how the layout is scrolled to its end: "drag", "wheel" or "none"
};

class ScreenSizes : public XvfbTest, public ::testing::WithParamInterface<ScreenRow> {};

// On a screen that cannot hold it the window takes the screen and its layout
// scrolls: the scroll bar dragged or the wheel over it shows the bottom row,
// pixel for pixel the layout's own picture (Ctrl+S), and real clicks reach
// the controls there, "Закрыть" last. A screen that holds it shows the
// layout as it is, unscrolled.
TEST_P(ScreenSizes, TheWindowFitsAndEveryControlIsReached) {
    const ScreenRow& row = GetParam();
    OwnXServer server(row.width, row.height);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    display_ = server.Display();
    {
        // No driver: the window stands still, so that its pictures compare.
        std::ofstream ini(dir_ / "Эхолад.ini");
        ini << "[Place]\nSpectrumLeft=20\nSpectrumTop=10\n";
    }
    Start();
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    EXPECT_GE(x_, 0);
    EXPECT_GE(y_, 0);
    EXPECT_LE(x_ + w_, row.width);
    EXPECT_LE(y_ + h_, row.height);
    const bool scrolls = std::string(row.scroll) != "none";
    if (!scrolls) {
        EXPECT_EQ(w_, 1069);
        EXPECT_EQ(h_, 832);
    } else {
        EXPECT_EQ(h_, std::min(row.height, 832));
    }
    const auto run = [&](const std::string& what) {
        const std::string cmd = Env() + "xdotool " + what;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    // The scroll bar lies at the window's right edge, as wide as the window
    // is wider than the layout.
    const int barX = x_ + 1069 + (w_ - 1069) / 2;
    if (std::string(row.scroll) == "drag") {
        run("mousemove " + std::to_string(barX) + " " + std::to_string(y_ + 25) +
            " sleep 0.1 mousedown 1 sleep 0.1 mousemove " + std::to_string(barX) + " " +
            std::to_string(y_ + h_ / 2) + " sleep 0.1 mousemove " + std::to_string(barX) + " " +
            std::to_string(y_ + h_ + 100) + " sleep 0.1 mouseup 1");
    } else if (std::string(row.scroll) == "wheel") {
        run("mousemove " + std::to_string(barX) + " " + std::to_string(y_ + h_ / 2) +
            " click --repeat 20 --delay 20 5");
    }
    // The layout's own picture, all of it.
    run("windowraise " + window_ + " windowfocus --sync " + window_ +
        " key --clearmodifiers ctrl+s");
    std::vector<fs::path> saved;
    ASSERT_TRUE(Until(
        [&] {
            saved.clear();
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir_ / "ЗАПИСИ", ec))
                if (e.path().extension() == ".png") saved.push_back(e.path());
            return saved.size() == 1;
        },
        30s));
    QImage layout;
    ASSERT_TRUE(Until([&] { return layout.load(QString::fromStdString(saved[0])); }, 30s));
    ASSERT_EQ(layout.size(), QSize(1069, 832));
    // Scrolled to its end, the window shows the layout's last rows.
    const int top = 832 - std::min(h_, 832);
    int differing = 0;
    QImage shot;
    Until(
        [&] {
            shot = Shot(std::string("screen-") + row.name + ".png");
            differing = 0;
            for (int y = 0; y < std::min(h_, 832); ++y)
                for (int x = 0; x < 1069; ++x)
                    differing += shot.pixel(x, y) != layout.pixel(x, y + top);
            return differing == 0;
        },
        20s);
    EXPECT_EQ(differing, 0) << "the window does not show the layout's rows from " << top;

    // Real clicks at the bottom row's controls where they now are.
    const auto clickLayout = [&](int lx, int ly) { ClickAt(lx, ly - top); };
    clickLayout(952 + 32, 573 + 7);  // sbChannel3
    clickLayout(952 + 52, 749 + 7);  // sbDrawPhase up
    clickLayout(952 + 52, 805 + 7);  // sbClose
    int status = 0;
    ASSERT_TRUE(WaitExit(status, 30s)) << "Закрыть did not close the window";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(Settings().find("SpChannel=3"), std::string::npos) << Settings();
    EXPECT_NE(Settings().find("DrawPhase=0"), std::string::npos) << Settings();
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenSizes,
                         ::testing::Values(ScreenRow{"laptop1366x768", 1366, 768, "drag"},
                                           ScreenRow{"hd1280x720", 1280, 720, "wheel"},
                                           ScreenRow{"sxga1280x1024", 1280, 1024, "none"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A settings file that cannot be read (a FIFO, a device, a directory, one
// larger than 1 MiB) is told in the window's status and on stderr, not in a
// box; the defaults are used and one SIGTERM ends the program through its
// close sequence.
TEST_F(XvfbTest, ARefusedSettingsFileIsToldAndOneSignalEnds) {
    struct Row {
        const char* name;
        void (*make)(const fs::path&);
    };
    const Row rows[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"/dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"2 MiB",
         [](const fs::path& p) { std::ofstream(p) << std::string(std::size_t{2} << 20, ';'); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path ini = dir_ / "Эхолад.ini";
        fs::remove_all(ini);
        row.make(ini);
        const fs::path log = dir_ / "refused.log";
        Start({}, log);
        ASSERT_TRUE(Until([&] { return Text(log).find("не прочитан") != std::string::npos; }, 30s))
            << Text(log);
        EXPECT_NE(Text(log).find("настройки по умолчанию"), std::string::npos) << Text(log);
        ASSERT_TRUE(FindWindow()) << "the window did not appear";
        const double seconds = TerminateOnce();
        EXPECT_GE(seconds, 0.0) << "one SIGTERM did not end the program";
        std::printf("settings file %s: ended %.3f s after one SIGTERM\n", row.name, seconds);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        fs::remove_all(ini);
    }
}

// A driver whose opening hangs (a JACK server that is stopped: the client's
// open waits for its answer) does not hold the program: one SIGTERM gives the
// opening up and runs the close sequence.
TEST_F(XvfbTest, OneSignalEndsWhileADriversOpeningHangs) {
    if (!Have("jackd") || !Have("jack_wait")) GTEST_SKIP() << "jackd is not installed";
    // A server of this test's own, under a name of its own.
    const std::string server = "echolad-hang-" + std::to_string(getpid());
    pid_t jackd = -1;
    {
        std::vector<std::string> args{"jackd", "-n", server,  "-r", "-d",
                                      "dummy", "-r", "48000", "-p", "512"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "jackd.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        ASSERT_EQ(posix_spawnp(&jackd, "jackd", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ended with SIGTERM (after a SIGCONT), so that it leaves JACK's registry.
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGCONT);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reap{jackd};
    if (std::system(("jack_wait -s " + server + " -w -t 20 >/dev/null 2>&1").c_str()) != 0) {
        const std::string why = Text(dir_ / "jackd.log");
        // jackd2 keeps at most eight servers per machine in its registry.
        if (why.find("Too many servers already active") != std::string::npos)
            GTEST_SKIP() << "JACK's registry of servers is full on this machine";
        FAIL() << "the test's own JACK server did not come up: " << why;
    }
    ASSERT_EQ(kill(jackd, SIGSTOP), 0);
    std::string saved;
    if (const char* s = std::getenv("JACK_DEFAULT_SERVER")) saved = s;
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const fs::path log = dir_ / "hang.log";
    Start({"--driver", "JACK"}, log);
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    // The automatic connection opens the driver right after the window is
    // shown; its init now waits for the stopped server.
    std::this_thread::sleep_for(1s);
    const double seconds = TerminateOnce();
    EXPECT_GE(seconds, 0.0) << "one SIGTERM did not end the program";
    std::printf("a driver's init hanging: ended %.3f s after one SIGTERM\n", seconds);
    EXPECT_NE(Text(log).find("ожидание прервано"), std::string::npos) << Text(log);
    // The close sequence ran: the settings were written.
    EXPECT_NE(Settings().find("FFTWindowNum="), std::string::npos) << Settings();
}

// Links planted at the names the program writes (the fragment, the stats
// file): each is replaced by the program's own file; the files they pointed
// to stay as they were.
TEST_F(XvfbTest, PlantedLinksAreReplacedNotFollowed) {
    const fs::path victim = dir_ / "victim.bin", statsVictim = dir_ / "stats-victim.bin";
    std::ofstream(victim) << "precious";
    std::ofstream(statsVictim) << "precious";
    fs::create_symlink(statsVictim, dir_ / "stats");
    fs::create_directories(dir_ / "ЗАПИСИ");
    const fs::path fragment = dir_ / "ЗАПИСИ" / "Фрагмент.wav";
    fs::create_symlink(victim, fragment);
    Start();
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    ASSERT_TRUE(Until([&] { return ReadStats().blocks > 0; }, 30s)) << "no capture";
    EXPECT_EQ(fs::symlink_status(dir_ / "stats").type(), fs::file_type::regular);
    const auto fragmentInPlace = [&] {
        std::error_code ec;
        return fs::symlink_status(fragment, ec).type() == fs::file_type::regular &&
               fs::file_size(fragment, ec) == 44u + 33554400u;
    };
    // A click a loaded X server lost is given again.
    for (int click = 0; click < 3 && !fragmentInPlace(); ++click) {
        ClickAt(816 + 31, 525 + 7);  // sbFrame
        Until(fragmentInPlace, 15s);
    }
    ASSERT_TRUE(fragmentInPlace()) << "no fragment in place of the link";
    EXPECT_EQ(Text(victim), "precious");
    EXPECT_EQ(Text(statsVictim), "precious");
    EXPECT_GE(TerminateOnce(), 0.0);
}

// The saved driver is found by its name: a driver list that lost a driver
// before it (a module removed) has moved it up a line, and the line it had
// now holds another driver. The name wins; the index is corrected.
TEST_F(XvfbTest, TheSavedDriverIsFoundByItsName) {
    const fs::path bin = fs::path(ECHOLAD_BINARY_DIR) / "bin";
    fs::remove(dir_ / "drivers");
    fs::create_directories(dir_ / "drivers");
    for (const auto& e : fs::directory_iterator(bin / "drivers"))
        if (e.path().extension() != ".reg")
            fs::create_symlink(e.path(), dir_ / "drivers" / e.path().filename());
    // Once "Файл WAV", "Генератор сигналов", ...; the WAV file's driver gone.
    std::ofstream(dir_ / "drivers" / "echolad-drivers.reg")
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Генератор сигналов]\n"
           "\"CLSID\"=\"{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F10}\"\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\JACK]\n"
           "\"CLSID\"=\"{6E3A1C52-8F0B-4B7E-9C1D-2A5F0E4B7D31}\"\n\n"
           "[HKEY_CLASSES_ROOT\\CLSID\\{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F10}\\InprocServer32]\n"
           "@=\"echolad_generator.so\"\n\n"
           "[HKEY_CLASSES_ROOT\\CLSID\\{6E3A1C52-8F0B-4B7E-9C1D-2A5F0E4B7D31}\\InprocServer32]\n"
           "@=\"echolad_jack.so\"\n";
    {
        std::ofstream ini(dir_ / "Эхолад.ini");
        ini << "[Spectrum]\nASIO_Index=1\nASIO_Name=Генератор сигналов\n[Settings]\nConnect=1\n";
    }
    Start();
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    // The generator captures; JACK, on line 1, would not (no server named
    // for it here, no connections).
    EXPECT_TRUE(Until([&] { return ReadStats().blocks > 0; }, 30s)) << "the generator did not open";
    EXPECT_GE(TerminateOnce(), 0.0);
    EXPECT_NE(Settings().find("ASIO_Index=0\n"), std::string::npos) << Settings();
    EXPECT_NE(Settings().find("ASIO_Name=Генератор сигналов\n"), std::string::npos) << Settings();
}

// Modules from trusted places only: a relative path in the registry file is
// taken from the registry file's folder (the program runs from another
// directory); a module that others may write is refused, and the driver
// list's status says why.
TEST_F(XvfbTest, ModulesFromTrustedPlacesOnly) {
    const fs::path bin = fs::path(ECHOLAD_BINARY_DIR) / "bin";
    fs::remove(dir_ / "drivers");
    fs::create_directories(dir_ / "drivers" / "sub");
    fs::create_directories(dir_ / "drivers" / "open");
    fs::create_symlink(bin / "drivers" / "echolad_generator.so",
                       dir_ / "drivers" / "sub" / "echolad_generator.so");
    fs::copy_file(bin / "drivers" / "echolad_wavfile.so",
                  dir_ / "drivers" / "open" / "echolad_wavfile.so");
    fs::permissions(dir_ / "drivers" / "open" / "echolad_wavfile.so", fs::perms::others_write,
                    fs::perm_options::add);
    std::ofstream(dir_ / "drivers" / "echolad-drivers.reg")
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Генератор сигналов]\n"
           "\"CLSID\"=\"{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F10}\"\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Файл WAV]\n"
           "\"CLSID\"=\"{2B9D4E71-5C3A-4F86-A1E2-7D0B9C6F3A58}\"\n\n"
           "[HKEY_CLASSES_ROOT\\CLSID\\{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F10}\\InprocServer32]\n"
           "@=\"sub/echolad_generator.so\"\n\n"
           "[HKEY_CLASSES_ROOT\\CLSID\\{2B9D4E71-5C3A-4F86-A1E2-7D0B9C6F3A58}\\InprocServer32]\n"
           "@=\"open/echolad_wavfile.so\"\n";
    {
        std::ofstream ini(dir_ / "Эхолад.ini");
        ini << "[Spectrum]\nASIO_Index=0\nASIO_Name=Генератор сигналов\n[Settings]\nConnect=1\n";
    }
    const fs::path log = dir_ / "modules.log";
    Start({}, log);
    ASSERT_TRUE(FindWindow()) << "the window did not appear";
    EXPECT_TRUE(Until([&] { return ReadStats().blocks > 0; }, 30s))
        << "the generator, named by a relative path, did not open";
    EXPECT_TRUE(Until(
        [&] {
            const std::string text = Text(log);
            return text.find("Драйвер «Файл WAV» не загружается") != std::string::npos &&
                   text.find("могут изменять другие") != std::string::npos;
        },
        30s))
        << Text(log);
    EXPECT_GE(TerminateOnce(), 0.0);
}

}  // namespace
