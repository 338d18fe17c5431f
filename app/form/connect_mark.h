// SPDX-License-Identifier: GPL-3.0-or-later
// The mark that an automatic connect at start-up is under way: a small file
// beside the settings file ("Эхолад.ini.connecting"), written before the saved
// driver is opened and removed once opening and starting it returned. A start
// that finds it knows the last automatic connect never came back (the driver
// crashed or hung the program) and does not try again by itself.
//
// Threads: GUI thread only.
#pragma once

#include <string>

namespace echolad {

class ConnectMark {
  public:
    // The mark for the settings file at settingsPath; an empty path: no mark
    // (IsSet false, Set does nothing).
    explicit ConnectMark(const std::string& settingsPath = {});

    const std::string& Path() const { return path_; }
    bool IsSet() const;
    // What the mark says: the driver that was being connected ("" when unknown).
    std::string DriverName() const;
    // Writes the mark naming the driver, flushed to disk before the connect.
    // False when it could not be written (the connect goes on all the same).
    bool Set(const std::string& driverName) const;
    void Clear() const;

  private:
    std::string path_;
};

}  // namespace echolad
