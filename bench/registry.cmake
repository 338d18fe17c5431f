# SPDX-License-Identifier: GPL-3.0-or-later
# The driver list from one registry file of N drivers (one load of the file
# for the whole listing) beside the lookup it replaces: every driver's file
# looked for with its own load of the registry.
add_executable(echolad_bench_registry ${CMAKE_CURRENT_LIST_DIR}/registry_bench.cpp)
target_include_directories(echolad_bench_registry PRIVATE ${ECHOLAD_INCLUDE_ROOT})
target_link_libraries(echolad_bench_registry PRIVATE echolad::driver_list benchmark::benchmark)
echolad_warnings(echolad_bench_registry)
if(ECHOLAD_BUILD_TESTS)
  add_test(NAME bench_registry_smoke COMMAND echolad_bench_registry --benchmark_min_time=0.002)
  set_tests_properties(bench_registry_smoke PROPERTIES TIMEOUT 60 LABELS nosan)
endif()
