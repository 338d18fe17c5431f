# SPDX-License-Identifier: GPL-3.0-or-later
# FFT engine against FFTW3f and KissFFT, and the resampler's fast form against the direct
# one. FFTW and KissFFT are linked here only, never into the program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ECHOLAD_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(ECHOLAD_KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)

add_executable(echolad_bench_fft ${CMAKE_CURRENT_LIST_DIR}/fft_bench.cpp)
target_include_directories(echolad_bench_fft PRIVATE ${ECHOLAD_INCLUDE_ROOT})
target_link_libraries(echolad_bench_fft PRIVATE echolad::dsp benchmark::benchmark
                      PkgConfig::ECHOLAD_FFTW3F PkgConfig::ECHOLAD_KISSFFT)
echolad_warnings(echolad_bench_fft)

add_executable(echolad_bench_interpolator ${CMAKE_CURRENT_LIST_DIR}/interpolator_bench.cpp)
target_include_directories(echolad_bench_interpolator PRIVATE ${ECHOLAD_INCLUDE_ROOT})
target_link_libraries(echolad_bench_interpolator PRIVATE echolad::dsp benchmark::benchmark)
echolad_warnings(echolad_bench_interpolator)

# Quick smoke runs under ctest (well under 5 s): every implementation once, briefly, but
# no FFTW_MEASURE planning (that alone takes seconds at the large sizes).
if(ECHOLAD_BUILD_TESTS)
  add_test(NAME bench_fft_smoke
           COMMAND echolad_bench_fft "--benchmark_filter=^(ours|fftwf_estimate|kissfft)"
                   --benchmark_min_time=0.002)
  add_test(NAME bench_interpolator_smoke
           COMMAND echolad_bench_interpolator "--benchmark_filter=/(51|1024)$"
                   --benchmark_min_time=0.002)
  set_tests_properties(bench_fft_smoke bench_interpolator_smoke PROPERTIES TIMEOUT 20 LABELS nosan)
endif()
