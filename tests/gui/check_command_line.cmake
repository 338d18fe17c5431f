# SPDX-License-Identifier: GPL-3.0-or-later
# The program's answers to its command line before any window: --help and
# --version on stdout with status 0; bad arguments and an unknown driver name
# on stderr with status 2. DISPLAY is unset, so a program that tried to open
# its window would fail differently.
# Every option --help names is described in the README and the manual page.
#   cmake -DPROGRAM=<echolad> -DVERSION=<x.y.z> -DREADME=<README.md>
#         -DMANPAGE=<echolad.1> -P check_command_line.cmake
function(run expected_status out_var err_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          QT_QPA_PLATFORM=xcb ${PROGRAM} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(NOT status STREQUAL "${expected_status}")
    message(FATAL_ERROR "echolad ${ARGN}: status ${status}, expected ${expected_status}\n"
                        "stdout: ${out}\nstderr: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

function(expect text what)
  string(FIND "${text}" "${what}" at)
  if(at LESS 0)
    message(FATAL_ERROR "expected '${what}' in:\n${text}")
  endif()
endfunction()

run(0 out err --help)
expect("${out}" "Usage: ")
expect("${out}" "--first-start-driver NAME")
file(READ ${README} readme)
file(READ ${MANPAGE} manpage)
string(REGEX MATCHALL "(^|[ ,])-(-[a-z][a-z-]*|[a-z])" options "${out}")
list(TRANSFORM options REPLACE "^[ ,]" "")
list(REMOVE_DUPLICATES options)
list(LENGTH options count)
if(count LESS 7)
  message(FATAL_ERROR "--help names only these options: ${options}\n${out}")
endif()
function(described option pattern name text)
  string(FIND "${text}" "${pattern}" at)
  if(at LESS 0)
    message(FATAL_ERROR "--help names ${option}, the ${name} does not")
  endif()
endfunction()
foreach(option ${options})
  # The README writes options as code, the manual page with escaped hyphens.
  described(${option} "`${option}" README "${readme}")
  string(REPLACE "-" "\\-" escaped "${option}")
  described(${option} "${escaped}" "manual page" "${manpage}")
endforeach()
run(0 out err --version)
expect("${out}" "Эхолад (echolad) ${VERSION}")

foreach(bad "--bogus" "--driver" "two.wav;three.wav" "--no-connect=yes")
  run(2 out err ${bad})
  expect("${err}" "echolad: ")
  expect("${err}" "--help' for more information")
endforeach()
run(2 out err --connect-regex "capture_(")
expect("${err}" "--connect-regex \"capture_(\" does not compile: ")
run(2 out err --driver "No such driver")
expect("${err}" "no driver named \"No such driver\"; installed: \"Генератор сигналов\"")

# A WAV file the driver refuses ends as a missing one does: status 2 and the
# driver's reason, no window.
get_filename_component(work "${PROGRAM}" DIRECTORY)
set(not_wav "${work}/command-line-not-a.wav")
file(WRITE "${not_wav}" "RIFF....WAVEjunk")
run(2 out err "${not_wav}")
file(REMOVE "${not_wav}")
expect("${err}" "cannot play ${not_wav}: ")
run(2 out err "${work}/command-line-missing.wav")
expect("${err}" "cannot read ")
