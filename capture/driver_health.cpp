// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/driver_health.h"

#include <cstring>

#include "capture/driver_counters.h"
#include "capture/driver_status.h"

namespace echolad {

DriverHealth ReadDriverHealth(IOpenASIO* driver) {
    DriverHealth health;
    if (driver == nullptr) return health;
    health.open = true;
    // The interface's error string holds 124 bytes; a driver may write all.
    char text[128] = {};
    driver->getErrorMessage(text);
    text[sizeof text - 1] = '\0';
    health.errorText = text;
    // A driver that says whether it reaches its source: its state; its text
    // while it does is only the losses, which the counters below give.
    DriverSourceReport status;  // the drivers' record (capture/driver_status.h)
    if (driver->future(kFutureGetDriverStatus, &status) == ASE_SUCCESS) {
        health.serverPeriod = status.serverPeriod;
        switch (status.state) {
            case kDriverReady:
                health.source = SourceState::Ready;
                health.errorText.clear();
                break;
            case kDriverWaiting:
                health.source = SourceState::Waiting;
                break;
            case kDriverSourceGone:
                health.source = SourceState::Gone;
                break;
            case kDriverRateChanged:
                health.source = SourceState::RateChanged;
                break;
            default:
                break;
        }
    }
    int32_t input = 0, output = 0;
    if (driver->getLatencies(&input, &output) == ASE_OK) health.inputLatency = input;
    DriverCounters counters;
    if (driver->future(kFutureGetDriverCounters, &counters) == ASE_SUCCESS) {
        health.countersKnown = true;
        health.xruns = counters.xruns;
        health.fifoOverruns = counters.fifoOverruns;
        health.underruns = counters.underruns;
    }
    return health;
}

const char* SourceStateText(SourceState state) {
    switch (state) {
        case SourceState::Waiting:
            return "Источник не отвечает: драйвер ждёт его";
        case SourceState::Gone:
            return "Источник пропал: драйвер пытается подключиться снова";
        case SourceState::RateChanged:
            return "Источник вернулся с другой частотой дискретизации";
        case SourceState::Unknown:
        case SourceState::Ready:
            break;
    }
    return "";
}

}  // namespace echolad
