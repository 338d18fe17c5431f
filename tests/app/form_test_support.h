// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the main-window tests: a FormHost that records what the
// window would show, and a temporary directory standing for the executable's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/form/spectrum_form.h"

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

// A fresh, empty directory under the build tree, removed by the destructor.
class TempDir {
  public:
    explicit TempDir(const std::string& name);
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string() + "/"; }

  private:
    std::filesystem::path path_;
};

// Puts the file "portable" into dir (app/state/settings_file.h) and returns
// dir.str(): a form given it as its executable's folder keeps its settings and
// recordings there, as the build tree's program does.
std::string PortableProgramDir(const TempDir& dir);

}  // namespace echolad::test
