// SPDX-License-Identifier: GPL-3.0-or-later
// The form's status (FormModel::captureStatus) under the own tooltip of the
// driver area's controls. A control keeps its own line; the status lines follow
// it while there is something to tell.
//
// Threads: GUI thread only.
#pragma once

#include <string>

class QWidget;

namespace echolad {

// The controls that carry the status, by object name.
inline constexpr const char* kStatusTipControls[] = {"sbASIO", "sbDriver", "DriverCombo",
                                                     "lblBufferSize", "LabelSPR"};

// Brings the tooltips of window's driver-area controls up to status; cheap when
// nothing changed since the last call.
void ShowCaptureStatus(QWidget& window, const std::string& status);

// The widest the driver's rate label may grow (from x 761 to the right edge
// of DriverCombo): a driver's error text shown there is cut with "…" rather
// than reach the channel buttons. The whole text is in the status.
inline constexpr int kDriverLabelMaxWidth = 173;

// Cuts LabelSPR's text to kDriverLabelMaxWidth when it grew wider.
void KeepDriverLabelInPlace(QWidget& window);

}  // namespace echolad
