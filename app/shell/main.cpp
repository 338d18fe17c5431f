// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: the command line, the application object with its title, the
// main window SpectrumForm, and the message loop until the window has closed.
#include <QApplication>
#include <QScreen>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/session/nsm_client.h"
#include "app/shell/nsm_link.h"
#include "app/shell/presenter.h"
#include "app/shell/shell_setup.h"
#include "app/shell/spectrum_window.h"
#include "app/start/command_line.h"
#include "app/start/start_driver.h"
#include "capture/capture_control.h"

namespace {

// Status of a command line that cannot be carried out (no window opens).
constexpr int kUsageStatus = 2;

int UsageError(const std::string& program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.c_str(),
                 message.c_str(), program.c_str());
    return kUsageStatus;
}

std::string DriverListText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
    return text.empty() ? "none" : text;
}

// How long the start waits for a session manager's answer to the announce.
constexpr int kNsmAnswerMillis = 5000;

// Under a session manager (NSM_URL set): announces the program and waits for
// the answer. Null, with the reason on stderr, when there is no manager to
// speak to: the program then starts as without a session.
std::unique_ptr<echolad::NsmClient> JoinSession(const std::string& program,
                                                const std::string& executable) {
    const char* url = std::getenv("NSM_URL");
    if (url == nullptr || url[0] == '\0') return nullptr;
    auto client = std::make_unique<echolad::NsmClient>();
    std::string error;
    const auto without = [&](const std::string& why) {
        std::fprintf(stderr, "%s: NSM: %s; starting without a session\n", program.c_str(),
                     why.c_str());
        return nullptr;
    };
    if (!client->Connect(url, error)) return without(error);
    if (!client->Announce(":switch:", executable, static_cast<int32_t>(::getpid()), error))
        return without(error);
    std::fprintf(stderr, "%s: NSM: announced to %s (API %d.%d)\n", program.c_str(), url,
                 echolad::kNsmApiMajor, echolad::kNsmApiMinor);
    echolad::NsmMessage answer;
    if (!client->AwaitAnnounceAnswer(kNsmAnswerMillis, answer))
        return without("no answer from " + std::string(url) + " within " +
                       std::to_string(kNsmAnswerMillis / 1000) + " s");
    if (answer.kind == echolad::NsmMessage::Kind::AnnounceError)
        return without("the session manager refused the announce (" + std::to_string(answer.code) +
                       "): " + answer.text);
    std::fprintf(stderr, "%s: NSM: session manager \"%s\" (%s): %s\n", program.c_str(),
                 answer.manager.c_str(), answer.capabilities.c_str(), answer.text.c_str());
    return client;
}

}  // namespace

int main(int argc, char** argv) {
    // Messages name the program as a user calls it, without its folder.
    std::string program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "echolad";
    program = program.substr(program.rfind('/') + 1);
    const echolad::CommandLine commandLine =
        echolad::ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (commandLine.action) {
        case echolad::CommandLine::Action::Help:
            std::fputs(echolad::HelpText(program).c_str(), stdout);
            return 0;
        case echolad::CommandLine::Action::Version:
            std::fputs(echolad::VersionText().c_str(), stdout);
            return 0;
        case echolad::CommandLine::Action::Error:
            return UsageError(program, commandLine.error);
        case echolad::CommandLine::Action::Run:
            break;
    }
    const bool firstStart = echolad::IsFirstStart(echolad::CurrentLocationInputs());
    const std::string startDriver = echolad::StartDriverName(commandLine, firstStart);
    if (!startDriver.empty()) {
        const std::vector<std::string> names = echolad::InstalledDriverNames();
        if (std::find(names.begin(), names.end(), startDriver) == names.end()) {
            const std::string message =
                "no driver named \"" + startDriver + "\"; installed: " + DriverListText(names);
            if (!commandLine.driver.empty()) return UsageError(program, message);
            // A first-start choice that is not installed: start as without it.
            std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
        }
    }
    echolad::ExportDriverOptions(commandLine);
    // A WAV file the driver refuses ends here, as a missing one does.
    if (!commandLine.wavFile.empty()) {
        const std::string refusal = echolad::DriverRefusal(startDriver);
        if (!refusal.empty())
            return UsageError(program, "cannot play " + commandLine.wavFile + ": " + refusal);
    }
    // Before any thread: the session decides where the data live.
    const std::unique_ptr<echolad::NsmClient> session =
        JoinSession(program, argc > 0 ? argv[0] : "echolad");

    // The layout is in logical pixels. On a high-density screen Qt scales the
    // whole window by the screen's device pixel ratio rounded to a whole
    // factor (2 at 192 dpi; a ratio below x.5 rounds down), so that lines and
    // text stay sharp; QT_SCALE_FACTOR sets a factor by hand.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::RoundPreferFloor);
    // The toolkit sees the program name and its own options only. It takes
    // its options out of the list it is given, so each start gets a copy.
    struct ToolkitArguments {
        std::vector<std::string> args;
        std::vector<char*> argv;
        int argc = 0;
    };
    const auto toolkitArguments = [&](ToolkitArguments& t) {
        t.args = commandLine.toolkitArguments;
        t.argv = {argc > 0 ? argv[0] : const_cast<char*>("echolad")};
        for (std::string& a : t.args) t.argv.push_back(a.data());
        t.argv.push_back(nullptr);
        t.argc = static_cast<int>(t.argv.size()) - 1;
    };
    ToolkitArguments first, second;
    toolkitArguments(first);
    auto app = std::make_unique<QApplication>(first.argc, first.argv.data());
    if (echolad::ScaledLayoutTooLarge(
            QSize(echolad::kFormClientWidth, echolad::kFormClientHeight))) {
        // A whole factor the screen cannot hold: the window at factor 1.
        app.reset();
        echolad::UseUnscaledPixels();
        toolkitArguments(second);
        app = std::make_unique<QApplication>(second.argc, second.argv.data());
    }
    echolad::SetUpApplication(*app);
    // From here a termination signal is never lost: it waits for the loop.
    const int terminationFd = echolad::InstallTerminationSignals();

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    echolad::SpectrumWindow window(
        echolad::ProgramDirectory(),
        echolad::ScreenSize{area.width(), area.height(), area.left(), area.top()});
    window.FollowScreens();
    if (commandLine.presentRate > 0) window.Presentation().SetRate(commandLine.presentRate);
    std::unique_ptr<echolad::NsmLink> link;
    if (session) {
        // The window shows with the session manager's first open.
        link = std::make_unique<echolad::NsmLink>(*session, window, program);
        window.SetAfterFormShow(
            [&link](echolad::TSpectrumForm& form) { link->AfterFormShow(form); });
    } else if (!startDriver.empty()) {
        window.SetAfterFormShow([startDriver](echolad::TSpectrumForm& form) {
            echolad::SelectStartDriver(form.Model(), startDriver);
        });
    }
    // A driver whose opening hangs (a server that does not answer) does not
    // hold a termination signal up.
    window.Form().Capture().SetOpenAbandonFd(terminationFd);
    echolad::CloseOnTerminationSignals(window);
    window.CloseSequenceAtExit();
    if (link)
        link->Poll();  // an open that came with the announce's answer
    else
        window.show();
    const int status = QApplication::exec();
    link.reset();
    return status;
}
