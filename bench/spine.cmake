# SPDX-License-Identifier: GPL-3.0-or-later
# Message posting and the recording's append, each beside the simple form it replaces.
add_executable(echolad_bench_spine ${CMAKE_CURRENT_LIST_DIR}/spine_bench.cpp)
target_include_directories(echolad_bench_spine PRIVATE ${ECHOLAD_INCLUDE_ROOT})
target_link_libraries(echolad_bench_spine PRIVATE echolad::platform echolad::recording
                      benchmark::benchmark)
echolad_warnings(echolad_bench_spine)
if(ECHOLAD_BUILD_TESTS)
  add_test(NAME bench_spine_smoke COMMAND echolad_bench_spine --benchmark_min_time=0.002)
  set_tests_properties(bench_spine_smoke PROPERTIES TIMEOUT 30 LABELS nosan)
endif()
