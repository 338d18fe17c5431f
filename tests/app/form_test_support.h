// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the main-window tests: a FormHost that records what the
// window would show, a folder standing for the executable's, and a fixture
// that starts and closes the window as the program does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/form/spectrum_form.h"
#include "tests/support/temp_dir.h"

namespace echolad::test {

class RecordingHost : public FormHost {
  public:
    void ProcessMessages() override {
        if (form != nullptr) form->DrainMessages();
    }
    void ShowInformation(const std::string& text) override { informations.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void CloseWindow() override { ++closeRequests; }
    void LogEvent(const std::string& line) override { events.push_back(line); }

    TSpectrumForm* form = nullptr;
    std::vector<std::string> informations;
    std::vector<std::string> errors;
    std::vector<std::string> events;  // LogEvent lines
    int closeRequests = 0;
};

// Puts the file "portable" into dir (app/state/settings_file.h) and returns
// dir.str(): a form given it as its executable's folder keeps its settings and
// recordings there, as the build tree's program does.
std::string PortableProgramDir(const TempDir& dir);

// The window over a portable folder of its own: Start() constructs it and
// runs FormCreate and FormShow, Close() runs the close sequence (which must
// let the window close) and destroys it; a window still open at the end of
// a test is closed. The view state is reset before each start and after the
// test.
class FormFixture : public ::testing::Test {
  protected:
    explicit FormFixture(const std::string& name) : dir(name) {}
    void TearDown() override;

    void Start(ScreenSize screen = {1920, 1080});
    void Close();
    // Points the driver list at a registry file in dir that lists one driver:
    // name, its class identifier, its module file in the build tree's
    // driver folder.
    void UseRegistry(const std::string& name, const std::string& clsid,
                     const std::string& module) const;
    std::filesystem::path settingsPath() const { return dir.path() / "Эхолад.ini"; }

    TempDir dir;
    RecordingHost host;
    std::unique_ptr<TSpectrumForm> form;
};

}  // namespace echolad::test
