# SPDX-License-Identifier: GPL-3.0-or-later
# The JACK driver's process-thread copy (CaptureFifo::Write) beside plain
# memcpy of the same eight port buffers, and its float -> int32 conversion
# beside an unclamped lrint.
add_executable(echolad_bench_drivers ${CMAKE_CURRENT_LIST_DIR}/drivers_bench.cpp)
target_include_directories(echolad_bench_drivers PRIVATE ${ECHOLAD_INCLUDE_ROOT})
target_link_libraries(echolad_bench_drivers PRIVATE benchmark::benchmark)
echolad_warnings(echolad_bench_drivers)
if(ECHOLAD_BUILD_TESTS)
  add_test(NAME bench_drivers_smoke COMMAND echolad_bench_drivers --benchmark_min_time=0.002)
  set_tests_properties(bench_drivers_smoke PROPERTIES TIMEOUT 20 LABELS nosan)
endif()
