// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/form_model.h"

#include <cstdio>

#include "app/form/window_menu.h"

namespace echolad {

FormModel::FormModel() {
    static const char* const kUp[kScopeLevelCount] = {"4096",  "8192",  "12288", "16384",
                                                      "20480", "24576", "28672"};
    for (int k = 0; k < kScopeLevelCount; ++k) {
        LabelU[k].caption = kUp[k];
        LabelUn[k].caption = std::string("-") + kUp[k];
    }
    for (auto& p : PaintBox) p.visible = false;
    for (auto& a : LabelA) a.caption = "-90.3";
    for (int k = 0; k < kScaleRateCount; ++k)
        ImageK[k].visible = (k == 1);  // only Image16K as laid out

    LabelSensor.caption = "Усиление 0";
    SensorBar.min = 1;
    SensorBar.max = 5000;
    SensorBar.position = 1;
    LabelMas.caption = "Интерполяция";
    MasBar.min = 4;
    MasBar.max = 80;
    MasBar.position = 4;
    LabelCenter.caption = "Смещение";
    CenterBar.min = -500;
    CenterBar.max = 500;
    CenterBar.position = 0;
    LabelWindow.caption = "Окно Ханна";

    sbSpectrum.down = true;
    sbASIO.enabled = false;
    sbFrame.enabled = false;
    sbRecord.enabled = false;
    lblBufferSize.caption = "0";
    lblBufferSize.colour = kColourGrey;
    LabelSPR.caption = "0";
    LabelSPR.colour = kColourGrey;
    sbChannelAll.down = true;
    sbDrawPhase.down = true;

    for (int i = 0; i < kWindowMenuCount; ++i) WindowMenu[i].caption = kWindowMenu[i].caption;
    WindowMenu[pmHamming].checked = true;

    ASIOTimer.interval = 100;
    WriteFrameTimer.interval = 1000;
}

void FormHost::LogEvent(const std::string& line) {
    std::fprintf(stderr, "Эхолад: %s\n", line.c_str());
}

}  // namespace echolad
