# SPDX-License-Identifier: GPL-3.0-or-later
# One complete frame of the analysis with every view on, beside the eight
# transforms alone (the views' overhead is the difference).
add_executable(echolad_bench_views ${CMAKE_CURRENT_LIST_DIR}/views_bench.cpp)
target_include_directories(echolad_bench_views PRIVATE ${ECHOLAD_INCLUDE_ROOT})
target_link_libraries(echolad_bench_views PRIVATE echolad::display benchmark::benchmark)
echolad_warnings(echolad_bench_views)
if(ECHOLAD_BUILD_TESTS)
  add_test(NAME bench_views_smoke COMMAND echolad_bench_views --benchmark_min_time=0.002)
  set_tests_properties(bench_views_smoke PROPERTIES TIMEOUT 20 LABELS nosan)
endif()
