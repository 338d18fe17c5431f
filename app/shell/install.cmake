# SPDX-License-Identifier: GPL-3.0-or-later
# Installation, by the FHS: the program in bin/; the driver host library in
# lib/echolad/, the driver modules with their registry file and the drivers'
# panel programs in lib/echolad/drivers/ (the modules find their panels beside
# themselves); the desktop entry, the AppStream metainfo, the manual page and
# the icons (scalable and painted sizes) under share/.
install(TARGETS echolad RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Building the program builds what it loads at run time.
add_dependencies(echolad openasio)
get_property(echolad_driver_entries GLOBAL PROPERTY ECHOLAD_DRIVER_ENTRIES)
foreach(entry ${echolad_driver_entries})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 2 file)
  string(REGEX REPLACE "\\.so$" "" driver_target "${file}")
  add_dependencies(echolad ${driver_target})
endforeach()

# The drivers' settings panels: small programs beside their modules. (A
# driver folder that installs its own panel makes this a harmless repeat.)
foreach(panel echolad-generator-panel echolad-jack-panel echolad-wavfile-panel)
  install(TARGETS ${panel} RUNTIME DESTINATION ${ECHOLAD_INSTALL_DRIVER_DIR})
  add_dependencies(echolad ${panel})
endforeach()

set(ECHOLAD_METAINFO io.github.echolad.Echolad.metainfo.xml)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${ECHOLAD_METAINFO} ${PROJECT_BINARY_DIR}/share/${ECHOLAD_METAINFO}
               @ONLY)
# The manual page names the private folder as this build installs it.
set(ECHOLAD_FULL_PRIVATE_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/echolad)
configure_file(${PROJECT_SOURCE_DIR}/docs/echolad.1 ${PROJECT_BINARY_DIR}/share/echolad.1 @ONLY)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/echolad.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/share/${ECHOLAD_METAINFO}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_BINARY_DIR}/share/echolad.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/assets/echolad.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES ${ECHOLAD_ICON_DIR}/echolad-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME echolad.png)
endforeach()
