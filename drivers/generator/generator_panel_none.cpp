// Builds without the widget toolkit: the generator has no panel.
#include "drivers/generator/generator_panel.h"

namespace echolad::generator {
bool ShowGeneratorPanel(GeneratorSettings&) {
    return false;
}
}  // namespace echolad::generator
