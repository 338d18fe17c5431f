// SPDX-License-Identifier: GPL-3.0-or-later
// A complex value as the transforms and the spectrum accumulators store it:
// two 32-bit floats, real part first. Plain data; any thread.
#pragma once

namespace echolad {

struct Complex {
    float re;
    float im;
};
static_assert(sizeof(Complex) == 8, "Complex must be two packed floats");

}  // namespace echolad
