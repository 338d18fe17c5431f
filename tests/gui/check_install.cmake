# Installs the build into a scratch prefix and checks that the program finds
# what it loads next to itself: the host library, the driver modules with the
# registry file that names them, the desktop entry and the icon.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/echolad bin/libopenasio.so bin/drivers/echolad-drivers.reg
          share/applications/echolad.desktop share/icons/hicolor/256x256/apps/echolad.png
          share/icons/hicolor/48x48/apps/echolad.png)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Every module the registry file names lies beside it.
file(STRINGS ${PREFIX}/bin/drivers/echolad-drivers.reg modules REGEX "^@=\".*\\.so\"$")
list(LENGTH modules count)
if(count EQUAL 0)
  message(FATAL_ERROR "the registry file names no driver module")
endif()
foreach(line ${modules})
  string(REGEX REPLACE "^@=\"(.*)\"$" "\\1" module "${line}")
  if(NOT EXISTS ${PREFIX}/bin/drivers/${module})
    message(FATAL_ERROR "the registry names ${module}, which is not installed")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/echolad.desktop desktop)
foreach(key "Exec=echolad" "Icon=echolad" "Type=Application" "Name=Эхолад")
  string(FIND "${desktop}" "${key}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the desktop entry lacks ${key}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
