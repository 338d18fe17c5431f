// SPDX-License-Identifier: GPL-3.0-or-later
// The drivers' control panels: controlPanel runs the panel program, a real
// window on an X server of the suite's own (Xvfb); xdotool answers it as a
// user would. Skips without Xvfb (fails under CI) or without the panel
// programs (a build without the GUI).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/panel_process.h"
#include "drivers/jack/jack_driver.h"
#include "drivers/wavfile/wav_file_driver.h"
#include "tests/drivers/jack_test_support.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace echolad {
namespace {

const std::string kDriverDir = std::string(ECHOLAD_BINARY_DIR) + "/bin/drivers";

// An X server of the suite's own, so that no other test's clicks or keys
// land on a panel.
class PrivateDisplay {
  public:
    // The server picks a free display itself (-displayfd) and writes its number
    // once it listens, so no other run can take it between a check and the start.
    bool Start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::vector<std::string> args = {"Xvfb", "-displayfd",  "3",         "-noreset", "-screen",
                                         "0",    "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&quiet, fds[1], 3);
        posix_spawn_file_actions_addclose(&quiet, fds[0]);
        const int rc = posix_spawnp(&pid_, "Xvfb", &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return false;
        }
        // The number and a newline, or end of file if the server failed.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            Stop();
            return false;
        }
        name_ = ":" + number;
        return true;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    ~PrivateDisplay() { Stop(); }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    pid_t pid_ = -1;
};

class DriverPanelsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        display_ = new PrivateDisplay;
        if (!display_->Start()) {
            delete display_;
            display_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        if (display_ == nullptr) {
            if (test::RunningInCi()) FAIL() << "no X server for the panels (Xvfb)";
            GTEST_SKIP() << "no X server for the panels (Xvfb)";
        }
        ::setenv("DISPLAY", display_->name().c_str(), 1);
        std::filesystem::create_directories(dir_ / "echolad");
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    std::string Settings(const char* name) { return test::ReadText(dir_ / "echolad" / name); }
    // Waits for a window with this title, then types into it.
    static bool Answer(const std::string& title, const std::string& keys,
                       const std::string& text = {}) {
        const std::string find = "xdotool search --sync --onlyvisible --name '" + title + "'";
        for (int attempt = 0; attempt < 30; ++attempt) {
            FILE* p = ::popen(("timeout 1 " + find + " 2>/dev/null").c_str(), "r");
            char id[64] = {};
            const bool found = p != nullptr && std::fgets(id, sizeof id, p) != nullptr;
            if (p != nullptr) ::pclose(p);
            if (found) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));  // mapped and focused
                std::string window(id);
                while (!window.empty() && (window.back() == '\n')) window.pop_back();
                // Real input events (XTEST) into the focused window, as a user
                // types them; events sent to the window itself are not always
                // taken. A window gone by now makes xdotool fail: look again.
                const std::string focus = "xdotool windowfocus --sync " + window;
                if (std::system(focus.c_str()) != 0) continue;
                if (!text.empty() &&
                    std::system(("xdotool type --delay 5 '" + text + "'").c_str()) != 0)
                    continue;
                if (std::system(("xdotool key " + keys).c_str()) == 0) return true;
            }
        }
        return false;
    }
    test::TempDir temp_{"panels"};
    const std::filesystem::path& dir_ = temp_.path();
    static PrivateDisplay* display_;
};

PrivateDisplay* DriverPanelsTest::display_ = nullptr;

TEST_F(DriverPanelsTest, WavFilePanelChoosesTheFileTheDriverThenPlays) {
    if (!std::filesystem::exists(kDriverDir + "/echolad-wavfile-panel"))
        GTEST_SKIP() << "no GUI build";
    const std::string first = std::string(ECHOLAD_FIXTURES_DIR) + "/drivers/replay-8ch-24bit.wav";
    // A second file at another rate, to see the driver take it.
    const std::string second = (dir_ / "other.wav").string();
    std::filesystem::copy_file(first, second);
    {
        // Patch the rate of the copy to 44100 Hz (fmt chunk: rate at 24, bytes/s at 28).
        std::fstream f(second, std::ios::in | std::ios::out | std::ios::binary);
        const uint32_t rate = 44100, bytes = 44100 * 24;
        f.seekp(24);
        f.write(reinterpret_cast<const char*>(&rate), 4);
        f.write(reinterpret_cast<const char*>(&bytes), 4);
    }
    // First use: no file chosen yet, the driver opens and its panel picks one.
    std::ofstream(dir_ / "echolad" / kWavFileSettingsFile) << "buffer=256\n";
    test::DriverModule module("echolad_wavfile.so");
    IOpenASIO* driver = module.Create(kWavFileDriverClsid);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    // The panel runs beside the caller: controlPanel returns while it is open,
    // and the descriptor the driver hands out tells when it ended.
    ASSERT_EQ(driver->controlPanel(), ASE_OK);
    int fd = -1;
    ASSERT_EQ(driver->future(kFuturePanelWatch, &fd), ASE_SUCCESS);
    ASSERT_GE(fd, 0);
    PanelOutcome none;
    EXPECT_EQ(driver->future(kFuturePanelEnded, &none), ASE_NotPresent);  // still open
    const bool answered = Answer("Файл WAV для воспроизведения", "Return", second);
    if (!answered) driver->Release();  // ends the panel: fail, don't hang
    ASSERT_TRUE(answered);
    pollfd ended{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 30000), 1);
    PanelOutcome outcome;
    ASSERT_EQ(driver->future(kFuturePanelEnded, &outcome), ASE_SUCCESS);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.applied, 1);
    const std::string settings = Settings(kWavFileSettingsFile);
    EXPECT_NE(settings.find("file=" + second + "\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("buffer=256"), std::string::npos) << settings;  // kept
    double rate = 0;
    driver->getSampleRate(&rate);
    EXPECT_EQ(rate, 44100.0);  // the driver opened the chosen file
    test::MiniHost host(4096);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    EXPECT_TRUE(host.WaitForFrames(1024, 10.0));
    host.Stop();
    driver->Release();
}

TEST_F(DriverPanelsTest, JackPanelSavesAndAppliesTheConnections) {
    ECHOLAD_NEED_JACK();
    if (!std::filesystem::exists(kDriverDir + "/echolad-jack-panel"))
        GTEST_SKIP() << "no GUI build";
    test::SignalClient signal;
    ASSERT_TRUE(signal.ok());
    std::ofstream(dir_ / "echolad" / kJackSettingsFile)
        << "in_2=" << signal.OutputName(6) << "\nin_3=\n";
    test::DriverModule module("echolad_jack.so");
    IOpenASIO* driver = module.Create(kJackDriverClsid);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(driver->controlPanel(), ASE_OK);  // returns with the panel open
    int fd = -1;
    ASSERT_EQ(driver->future(kFuturePanelWatch, &fd), ASE_SUCCESS);
    ASSERT_GE(fd, 0);
    // The dialog opens with the saved choice; the user accepts it.
    const bool answered = Answer("JACK: подключение входов", "Return");
    if (!answered) driver->Release();  // ends the panel: fail, don't hang
    ASSERT_TRUE(answered);
    pollfd ended{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 30000), 1);
    PanelOutcome outcome;
    ASSERT_EQ(driver->future(kFuturePanelEnded, &outcome), ASE_SUCCESS);
    EXPECT_EQ(outcome.exitStatus, 0);
    const std::string settings = Settings(kJackSettingsFile);
    EXPECT_NE(settings.find("in_2=" + signal.OutputName(6) + "\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("in_3=\n"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("in_1="), std::string::npos) << settings;  // automatic: no line
    // Applied at once: in_2 takes its source.
    jack_port_t* in2 = jack_port_by_name(signal.client(), "echolad:in_2");
    ASSERT_NE(in2, nullptr);
    EXPECT_TRUE(jack_port_connected_to(in2, signal.OutputName(6).c_str()));
    driver->Release();
}

}  // namespace
}  // namespace echolad
