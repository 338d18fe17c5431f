// SPDX-License-Identifier: GPL-3.0-or-later
// The command line and what it asks of the start-up: parsing (options, values,
// the WAV file, errors), the first-start rule and the driver selection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/form/form_model.h"
#include "app/start/command_line.h"
#include "app/start/start_driver.h"
#include "shared_state/view_state.h"
#include "tests/support/temp_dir.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;

class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override { wav_ = temp_.File("tone.wav", "RIFF"); }
    void TearDown() override { fs::current_path(fs::temp_directory_path()); }

    test::TempDir temp_{"cli"};
    const fs::path& dir_ = temp_.path();
    std::string wav_;
};

TEST_F(CommandLineTest, OptionsAndTheirValues) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::string driver, firstStart, jackClient;
        bool noConnect;
    };
    const std::vector<Case> cases = {
        {{}, Action::Run, "", "", "", false},
        {{"--help"}, Action::Help, "", "", "", false},
        {{"-h"}, Action::Help, "", "", "", false},
        {{"--driver", "JACK", "--version"}, Action::Version, "JACK", "", "", false},
        {{"--driver", "Генератор сигналов"}, Action::Run, "Генератор сигналов", "", "", false},
        {{"--driver=JACK", "--jack-client=meter", "--no-connect"},
         Action::Run,
         "JACK",
         "",
         "meter",
         true},
        {{"--first-start-driver", "Генератор сигналов"},
         Action::Run,
         "",
         "Генератор сигналов",
         "",
         false},
        // A value that looks like an option is still the value.
        {{"--jack-client", "--no-connect"}, Action::Run, "", "", "--no-connect", false},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(cl.action, c.action) << cl.error;
        if (c.action == Action::Help) continue;
        EXPECT_EQ(cl.driver, c.driver);
        EXPECT_EQ(cl.firstStartDriver, c.firstStart);
        EXPECT_EQ(cl.jackClient, c.jackClient);
        EXPECT_EQ(cl.noConnect, c.noConnect);
        EXPECT_TRUE(cl.wavFile.empty());
    }
}

TEST_F(CommandLineTest, PresentRate) {
    EXPECT_EQ(ParseCommandLine({}).presentRate, 0);  // the window's default
    EXPECT_EQ(ParseCommandLine({"--fps", "12"}).presentRate, 12);
    EXPECT_EQ(ParseCommandLine({"--fps=1"}).presentRate, 1);
    EXPECT_EQ(ParseCommandLine({"--fps", "240", "--no-connect"}).presentRate, 240);
}

TEST_F(CommandLineTest, AWavFileSelectsTheWavFileDriver) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{wav_}, {"--driver", kWavFileDriverName, wav_}, {"--", wav_}}) {
        const CommandLine cl = ParseCommandLine(args);
        ASSERT_EQ(cl.action, Action::Run) << cl.error;
        EXPECT_EQ(cl.wavFile, wav_);
        EXPECT_EQ(cl.driver, kWavFileDriverName);
    }
    // After "--" a name that begins with '-' is a file.
    const std::string dashed = (dir_ / "-x.wav").string();
    std::ofstream(dashed) << "RIFF";
    fs::current_path(dir_);
    const CommandLine cl = ParseCommandLine({"--", "-x.wav"});
    EXPECT_EQ(cl.action, Action::Run) << cl.error;
    EXPECT_EQ(cl.wavFile, "-x.wav");
}

TEST_F(CommandLineTest, BadArgumentsAreErrorsThatSayWhat) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--driver"}, "--driver needs a value"},
        {{"--driver="}, "--driver needs a non-empty value"},
        {{"--jack-client"}, "--jack-client needs a value"},
        {{"--no-connect=1"}, "unknown option --no-connect=1"},
        {{"-platform"}, "-platform needs a value"},
        {{(fs::temp_directory_path() / "echolad-no-such-file.wav").string()}, "cannot read"},
        {{"a.wav", "b.wav"}, "only one WAV file"},
        {{"--driver", "JACK", "TONE"}, "not by --driver JACK"},
        {{"--jack-client", std::string(64, 'c')}, "longer than 63 bytes"},
        {{"--fps", "0"}, "--fps needs a number of presents a second from 1 to 240"},
        {{"--fps=241"}, "from 1 to 240"},
        {{"--fps", "12.5"}, "from 1 to 240"},
        {{"--fps", "-3"}, "from 1 to 240"},
        {{"--fps"}, "--fps needs a value"},
        {{"--connect"}, "--connect needs at least one port"},
        {{"--connect", "--no-connect"}, "--connect needs at least one port"},
        {{"--connect="}, "--connect needs a non-empty value"},
        {{"--connect", "a:1", "a:2", "a:3", "a:4", "a:5", "a:6", "a:7", "a:8", "a:9"},
         "--connect names 9 ports; the JACK driver has 8 inputs"},
        {{"--connect", "a:1", "--no-connect"}, "exclude each other"},
        {{"--connect-regex", "a", "--connect", "b:1"}, "exclude each other"},
        {{"--connect-regex", "capture_(1"}, "--connect-regex \"capture_(1\" does not compile: "},
        {{"--connect-regex", "[z-a]"}, "does not compile"},
        {{"--jack-server"}, "--jack-server needs a value"},
    };
    for (Case c : cases) {
        for (std::string& a : c.args)
            if (a == "TONE") a = wav_;
        const CommandLine cl = ParseCommandLine(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(cl.action, Action::Error);
        EXPECT_NE(cl.error.find(c.says), std::string::npos) << cl.error;
    }
}

// --connect takes the ports up to the next option; --connect=PORT one; both
// repeat and add up in order.
TEST_F(CommandLineTest, JackServerAndConnections) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> ports;
        std::string regex, server;
    };
    const std::vector<Case> cases = {
        {{"--connect", "system:capture_3", "system:capture_1", "--jack-server", "studio"},
         {"system:capture_3", "system:capture_1"},
         "",
         "studio"},
        {{"--connect=a:x y", "--connect", "b:1", "--", "-"}, {"a:x y", "b:1"}, "", ""},
        {{"--jack-server=live", "--connect-regex", "^synth:out_[0-9]+$"},
         {},
         "^synth:out_[0-9]+$",
         "live"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const CommandLine cl = ParseCommandLine(c.args);
        if (c.args.back() == "-") {
            // "--" ends the options: what follows is the file, here not readable.
            EXPECT_EQ(cl.action, Action::Error);
            continue;
        }
        ASSERT_EQ(cl.action, Action::Run) << cl.error;
        EXPECT_EQ(cl.connectPorts, c.ports);
        EXPECT_EQ(cl.connectRegex, c.regex);
        EXPECT_EQ(cl.jackServer, c.server);
    }
}

TEST_F(CommandLineTest, ToolkitOptionsPassThroughInOrder) {
    const CommandLine cl =
        ParseCommandLine({"-platform", "offscreen", "--no-connect", "-style", "Fusion"});
    ASSERT_EQ(cl.action, Action::Run) << cl.error;
    EXPECT_EQ(cl.toolkitArguments,
              (std::vector<std::string>{"-platform", "offscreen", "-style", "Fusion"}));
}

TEST_F(CommandLineTest, HelpAndVersionTexts) {
    const std::string help = HelpText("echolad");
    for (const char* option :
         {"--driver NAME", "--first-start-driver NAME", "--jack-client NAME", "--jack-server NAME",
          "--connect PORT...", "--connect-regex RE", "--fps N", "--no-connect", "--help",
          "--version", "FILE.wav", "NSM_URL"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(VersionText().rfind("Эхолад (echolad) ", 0), 0u) << VersionText();
}

// A first start is one with no settings file in either place; a file in
// either keeps the user's choice.
TEST_F(CommandLineTest, FirstStartMeansNoSettingsFileAnywhere) {
    LocationInputs in;
    in.executableDir = (dir_ / "bin").string() + "/";
    in.home = (dir_ / "home").string();
    fs::create_directories(dir_ / "bin");
    EXPECT_TRUE(IsFirstStart(in));
    fs::create_directories(dir_ / "home/.config/echolad");
    std::ofstream(dir_ / "home/.config/echolad/Эхолад.ini") << "[Spectrum]\n";
    EXPECT_FALSE(IsFirstStart(in));
    fs::remove(dir_ / "home/.config/echolad/Эхолад.ini");
    std::ofstream(dir_ / "bin/Эхолад.ini") << "[Spectrum]\n";
    EXPECT_FALSE(IsFirstStart(in));

    CommandLine cl;
    cl.firstStartDriver = "Генератор сигналов";
    EXPECT_EQ(StartDriverName(cl, true), "Генератор сигналов");
    EXPECT_EQ(StartDriverName(cl, false), "");
    cl.driver = "JACK";
    EXPECT_EQ(StartDriverName(cl, false), "JACK");
}

TEST_F(CommandLineTest, SelectStartDriverArmsTheConnection) {
    FormModel model;
    model.DriverCombo.items = {"Генератор сигналов", "JACK", "Файл WAV"};
    ASIO_Index = -1;
    Connect = 0;
    EXPECT_FALSE(SelectStartDriver(model, "ALSA"));
    EXPECT_EQ(ASIO_Index, -1);
    EXPECT_FALSE(model.ASIOTimer.enabled);
    ASSERT_TRUE(SelectStartDriver(model, "Файл WAV"));
    EXPECT_EQ(ASIO_Index, 2);
    EXPECT_EQ(Connect, 1);
    EXPECT_TRUE(model.ASIOTimer.enabled);
}

}  // namespace
}  // namespace echolad
