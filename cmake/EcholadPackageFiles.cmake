# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the package's tree after the install into it (which strips
# the programs and modules), before it is packed:
# - every directory 0755: the install makes them with that mode less the
#   packager's umask;
# - the programs and modules lose the .comment and .note sections as well
#   (the modules their unneeded symbols too), as Debian's own packages do;
# - the manual pages and the changelog are compressed with gzip -9n (the best
#   compression, no name or time stamp in the file, so that a rebuild gives
#   the same bytes), as Debian's policy wants them.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status} ${err}")
  endif()
endfunction()

file(GLOB_RECURSE entries LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
set(directories ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
foreach(entry ${entries})
  if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
    list(APPEND directories ${entry})
  endif()
endforeach()
file(CHMOD ${directories} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(GLOB_RECURSE candidates LIST_DIRECTORIES false ${root}/bin/* ${root}/${CPACK_ECHOLAD_PRIVATE_DIR}/*)
foreach(file ${candidates})
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  if(file MATCHES "\\.so$")
    run(${CPACK_ECHOLAD_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${file})
  else()
    run(${CPACK_ECHOLAD_STRIP} --remove-section=.comment --remove-section=.note ${file})
  endif()
endforeach()

file(GLOB pages ${root}/${CPACK_ECHOLAD_MANDIR}/man*/*.[0-9])
set(changelog ${root}/${CPACK_ECHOLAD_DOCDIR}/changelog)
if(NOT pages OR NOT EXISTS ${changelog})
  message(FATAL_ERROR "the package's tree lacks its manual page or changelog under ${root}")
endif()
find_program(GZIP gzip REQUIRED)
foreach(file ${pages} ${changelog})
  run(${GZIP} -9nf ${file})
endforeach()
