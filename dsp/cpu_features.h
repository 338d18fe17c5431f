// SPDX-License-Identifier: GPL-3.0-or-later
// What the CPU offers, asked once by each engine when the program loads: every
// engine with per-instruction-set files (the FFT, the frame kernels, the
// interpolator) keeps one table of routines per file and chooses the table
// the CPU can run in a static initialiser, before main. Any thread.
#pragma once

namespace echolad {

inline bool CpuHasSse2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

inline bool CpuHasAvx2Fma() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

}  // namespace echolad
