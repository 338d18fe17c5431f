# SPDX-License-Identifier: GPL-3.0-or-later
# The buffer intake (one pass of 8 channels) beside the frame-by-frame loop
# it replaces and beside a plain copy of the same samples.
add_executable(echolad_bench_capture ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_include_directories(echolad_bench_capture PRIVATE ${ECHOLAD_INCLUDE_ROOT})
target_link_libraries(echolad_bench_capture PRIVATE echolad::capture benchmark::benchmark
                      ${CMAKE_DL_LIBS})
target_compile_definitions(echolad_bench_capture PRIVATE
  ECHOLAD_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(echolad_bench_capture openasio echolad_fake_driver)
echolad_warnings(echolad_bench_capture)
if(ECHOLAD_BUILD_TESTS)
  add_test(NAME bench_capture_smoke COMMAND echolad_bench_capture --benchmark_min_time=0.002)
  set_tests_properties(bench_capture_smoke PROPERTIES TIMEOUT 60 LABELS nosan)
endif()
