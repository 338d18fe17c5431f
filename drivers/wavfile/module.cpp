// SPDX-License-Identifier: GPL-3.0-or-later
// The module's one export: makes the "Файл WAV" driver object.
#include <new>

#include "capture/driver_module.h"
#include "drivers/wavfile/wav_file_driver.h"

ECHOLAD_DRIVER_FACTORY {
    if (driver == nullptr) return echolad::ASE_InvalidParameter;
    *driver = nullptr;
    if (clsid == nullptr || !(*clsid == echolad::kWavFileDriverClsid))
        return echolad::ASE_NotPresent;
    *driver = new (std::nothrow) echolad::WavFileDriver();
    return *driver != nullptr ? echolad::ASE_OK : echolad::ASE_NoMemory;
}
