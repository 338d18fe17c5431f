// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared_state/view_state.h"

namespace echolad {

void ResetViewState() {
    SampleRate = 8000;
    // Relaxed: nothing else runs while the state is reset.
    SelectedChannel.store(9, std::memory_order_relaxed);
    WindowKind = 2;
    Gain = 0.0f;
    ScopeMas = 4;
    ScopeShift = 0;
    SpectrumMode = 1;
    MasterPhase = 1;
    DrawPhase = 1;
    RealTime = 0;
    Connect = 0;
    ASIO_Index = -1;
    ClosingFlag.store(0, std::memory_order_relaxed);
    FragmentHoldOff.store(false, std::memory_order_relaxed);
    for (auto& m : MuteFlags) m.store(0, std::memory_order_relaxed);
    RecordsDir.clear();
}

}  // namespace echolad
