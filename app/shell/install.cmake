# Installation: the program, the driver host library and the driver modules
# side by side as in the build tree (bin/, bin/drivers/ with the registry
# file), so an installed program finds them next to itself; a desktop entry
# and the icon.
install(TARGETS echolad RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET openasio)
  install(TARGETS openasio LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Building the program builds what it loads at run time.
  add_dependencies(echolad openasio)
endif()
get_property(echolad_driver_entries GLOBAL PROPERTY ECHOLAD_DRIVER_ENTRIES)
foreach(entry ${echolad_driver_entries})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 2 file)
  string(REGEX REPLACE "\\.so$" "" driver_target "${file}")
  if(TARGET ${driver_target})
    install(TARGETS ${driver_target} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/drivers)
    add_dependencies(echolad ${driver_target})
  endif()
endforeach()

# The drivers' settings panels: small programs beside their modules. (A
# driver folder that installs its own panel makes this a harmless repeat.)
foreach(panel echolad-generator-panel echolad-jack-panel echolad-wavfile-panel)
  if(TARGET ${panel})
    install(TARGETS ${panel} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/drivers)
    add_dependencies(echolad ${panel})
  endif()
endforeach()

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/echolad.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${ECHOLAD_ICON_DIR}/echolad-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME echolad.png)
endforeach()
