// The generator's control panel: a small modal dialog on the host's window
// thread to change the rate, the buffer size and each channel's signals.
// Returns true when the user accepted new settings (s then holds them), false
// when cancelled or when no dialog can be shown (no application object of
// the widget toolkit in this process, or a build without it).
#pragma once

#include "drivers/generator/generator.h"

namespace echolad::generator {
bool ShowGeneratorPanel(GeneratorSettings& s);
}
