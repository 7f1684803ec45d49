# cpack -G DEB in the build tree makes two Debian packages from the components of
# cmake/TarnInstall.cmake: tpurg (the program) and libtarn-dev (the libraries for calling
# programs; static only, so there is no runtime library package).
set(CPACK_PACKAGE_NAME tpurg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TPURG_DEBIAN_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program sdk)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

# Description lines stay within 80 columns; the first is the synopsis.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tpurg)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "user purger of a TARN bulletin-board system
Removes the users who stopped calling from a TARN BBS, in place on the
BBS's own files, while the BBS goes on writing them. The systemd units of a
nightly purge come as examples.")
set(CPACK_DEBIAN_SDK_PACKAGE_NAME libtarn-dev)
set(CPACK_DEBIAN_SDK_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_SDK_DESCRIPTION "procedure libraries of a TARN bulletin-board system
Static libraries and headers for programs that work on the files of a TARN
BBS: the general procedures, the BBS data and start-up loader, the Fido
gateway procedures and the BBS line procedures, with a CMake package
(find_package(Tarn)) and pkg-config files (tarn-fidoproc, tarn-line, ...),
the SDK guide, the example programs and a demo BBS tree maker.")

find_program(TPURG_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TPURG_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  # The demo tree maker in libexec/tarn/ is a program too.
  set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
