# SPDX-License-Identifier: GPL-3.0-or-later
# The live measurement's eight-sine JACK client (bench/live_cpu.sh).
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(BENCH_JACK IMPORTED_TARGET jack)
endif()
if(BENCH_JACK_FOUND)
  find_package(Threads REQUIRED)
  add_executable(echolad-bench-sines ${CMAKE_CURRENT_LIST_DIR}/jack_sines_main.cpp)
  target_link_libraries(echolad-bench-sines PRIVATE PkgConfig::BENCH_JACK Threads::Threads)
  echolad_warnings(echolad-bench-sines)
endif()
