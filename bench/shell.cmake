# SPDX-License-Identifier: GPL-3.0-or-later
# The spectrum view's blit (a 1024 x 512 bitmap into the window's backing
# store) beside QPainter::drawImage of the same pixels as ARGB32 and as RGB32.
if(ECHOLAD_BUILD_GUI)
  add_executable(echolad_bench_shell ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp)
  target_include_directories(echolad_bench_shell PRIVATE ${ECHOLAD_INCLUDE_ROOT})
  target_link_libraries(echolad_bench_shell PRIVATE echolad::shell benchmark::benchmark)
  echolad_warnings(echolad_bench_shell)
  if(ECHOLAD_BUILD_TESTS)
    add_test(NAME bench_shell_smoke COMMAND echolad_bench_shell --benchmark_min_time=0.002)
    set_tests_properties(bench_shell_smoke PROPERTIES TIMEOUT 60 LABELS "nosan;gui"
                         ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
endif()
