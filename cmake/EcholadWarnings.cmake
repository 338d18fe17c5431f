# SPDX-License-Identifier: GPL-3.0-or-later
# echolad_warnings(target): the project's warning set for one target.
function(echolad_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wno-missing-field-initializers)
  if(ECHOLAD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# echolad_test(name SOURCES ... LIBS ... [LABELS ...] [ENV ...]): one GoogleTest binary under ctest.
function(echolad_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  echolad_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ECHOLAD_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    ECHOLAD_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # The JACK tests of one run share its server and connect ports by client name:
  # two at once would feed each other's inputs, so ctest runs them one at a time.
  if("jack" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK echolad_jack_server)
  endif()
  # Under ASan, the system libraries' allocations kept to the end are known;
  # a test's own LSAN_OPTIONS (later in the list) wins.
  if(ECHOLAD_SANITIZE STREQUAL "address")
    list(PREPEND T_ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp)
  endif()
  # Under TSan, the lock orders inside the system libraries are theirs; the
  # options are those of the suite (scripts/test.sh), with the suppressions.
  if(ECHOLAD_SANITIZE STREQUAL "thread")
    list(PREPEND T_ENV
         TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp)
  endif()
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()
