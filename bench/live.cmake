# SPDX-License-Identifier: GPL-3.0-or-later
# The live measurement's JACK clients (bench/live_cpu.sh): the floors, an eight-input
# client that only takes its buffers (a) and one that adds the peaks and FFTW transforms
# of an eight-channel analyser (b). The eight-sine source is the tests' signal client
# (tests/drivers/jack_signal_client_main.cpp, mode "sines").
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(BENCH_JACK IMPORTED_TARGET jack)
endif()
if(BENCH_JACK_FOUND)
  find_package(Threads REQUIRED)
  pkg_check_modules(BENCH_FFTW3F IMPORTED_TARGET fftw3f)
  if(BENCH_FFTW3F_FOUND)
    add_executable(echolad-bench-floor ${CMAKE_CURRENT_LIST_DIR}/jack_floor_main.cpp)
    target_link_libraries(echolad-bench-floor PRIVATE PkgConfig::BENCH_JACK
                          PkgConfig::BENCH_FFTW3F Threads::Threads)
    echolad_warnings(echolad-bench-floor)
  endif()
endif()
