# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package of the installed tree. In a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr (so that the private folder is the multiarch
# lib/<triplet>/echolad/ the rest of the system uses):
#   cpack -G DEB        ->  echolad_<version>_<arch>.deb
# The package holds what `cmake --install` installs, under /usr, with the
# programs and modules stripped, the manual page and the changelog compressed
# (EcholadPackageFiles.cmake), the copyright in Debian's machine-readable
# format, and its dependencies: the libraries the programs and modules link
# (dpkg-shlibdeps) and the font the dials' captions are drawn in.

# The copyright and the changelog, for every install (the package's names:
# /usr/share/doc/echolad/copyright, changelog.gz once packed).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/packaging/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Package: the install prefix is ${CMAKE_INSTALL_PREFIX}; the .deb (always under /usr) "
                 "keeps this build's library folder ${CMAKE_INSTALL_LIBDIR}. Configure with "
                 "-DCMAKE_INSTALL_PREFIX=/usr for the system's own.")
endif()

set(ECHOLAD_PACKAGE_MAINTAINER "Echolad developers <echolad@users.noreply.github.com>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME echolad)
set(CPACK_PACKAGE_VENDOR "Echolad developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ECHOLAD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live spectrogram, scope, phase and level of eight audio channels")
# Paragraphs separated by an empty line; CPack indents the lines and marks the
# empty ones as the control file wants.
set(CPACK_PACKAGE_DESCRIPTION
    "Эхолад (Echolad) analyses eight audio input channels live: a scrolling
spectrogram with an amplitude graph of the current spectrum, a scope view
with windowed-sinc magnification, eight phase dials against a reference
channel, eight peak level meters and a sync clock that compares the sound
card's clock with the computer's.

It takes its input from a JACK server (jackd2 or PipeWire's JACK library),
from a WAV file or from its built-in signal generator, and records 32-bit
float WAV files of one channel or all eight.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Merged with what dpkg-shlibdeps finds. The face the dials' captions and the
# labels are drawn in (DejaVu Sans, found through fontconfig).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# A JACK server to capture from: jackd2, or PipeWire's JACK library; Qt's own
# Russian texts for its standard buttons and dialogs; Qt's Wayland platform for
# a native window on a Wayland desktop (without it the window goes through
# Xwayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | pipewire-jack, qt6-translations-l10n, qt6-wayland")
# Programs and modules stripped as they are installed into the package.
set(CPACK_STRIP_FILES ON)
# Directories 0755 (and made so whatever the packager's umask, by
# EcholadPackageFiles.cmake); files keep the modes `install` gives them (0755
# programs, 0644 the rest).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The rest of the stripping, and the manual page and the changelog compressed,
# in the package's tree.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/EcholadPackageFiles.cmake)
set(CPACK_ECHOLAD_STRIP ${CMAKE_STRIP})
set(CPACK_ECHOLAD_PRIVATE_DIR ${ECHOLAD_INSTALL_PRIVATE_DIR})
set(CPACK_ECHOLAD_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_ECHOLAD_MANDIR ${CMAKE_INSTALL_MANDIR})
# Only the DEB generator; no source package.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
