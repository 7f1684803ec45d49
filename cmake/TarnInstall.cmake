# What `cmake --install` puts on a Linux box, in two components:
#   program  tpurg, its manual page, and the systemd units of the nightly purge as examples
#   sdk      the libraries of tarn_library for calling programs: static archives, their headers
#            under include/tarn/<folder>/, the CMake package Tarn and one pkg-config file each;
#            the SDK and line guides with the example programs in share/doc/libtarn-dev/, and the
#            demo tree maker in libexec/tarn/
# Each component also carries the copyright and the changelog in its own documentation folder,
# as the Debian packages made of them (cmake/TarnPackage.cmake) must.

# Debian and Ubuntu keep libraries in lib/<multiarch> under any prefix, and lintian wants the
# pkg-config files of the Debian package there too. A build tree configured before this kept
# GNUInstallDirs' "lib" for a prefix other than /usr; that one is moved too, a value given on the
# command line is not.
if(CMAKE_LIBRARY_ARCHITECTURE)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
     OR (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND NOT TPURG_MULTIARCH_LIBDIR
         AND DEFINED CACHE{_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX}))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
        "Object code libraries (LIBDIR)" FORCE)
  endif()
  set(TPURG_MULTIARCH_LIBDIR ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR was chosen")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# Directories the install makes are 755 whatever the umask: the packages' are checked.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(TARN_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtarn-dev)

set(TPURG_DEBIAN_MAINTAINER_DEFAULT "tpurg maintainers <maintainers@tpurg.invalid>")
if(DEFINED ENV{DEBEMAIL})
  # The packager's own name and address, as the Debian tools take them.
  set(maintainer_name "$ENV{DEBFULLNAME}")
  if(maintainer_name STREQUAL "")
    set(maintainer_name "tpurg maintainers")
  endif()
  set(TPURG_DEBIAN_MAINTAINER_DEFAULT "${maintainer_name} <$ENV{DEBEMAIL}>")
endif()
set(TPURG_DEBIAN_MAINTAINER "${TPURG_DEBIAN_MAINTAINER_DEFAULT}" CACHE STRING
    "Maintainer of the Debian packages and their changelog: \"Name <address>\"")

# gzip -9n: the most compression and no time stamp, so a package's bytes depend on its sources.
find_program(TPURG_GZIP gzip)
if(NOT TPURG_GZIP)
  message(FATAL_ERROR "gzip is needed for the manual page and the changelog")
endif()
configure_file(doc/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog @ONLY)
set(gzipped "")
foreach(page ${CMAKE_CURRENT_SOURCE_DIR}/doc/tpurg.1 ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog)
  get_filename_component(file ${page} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/doc/${file}.gz)
  add_custom_command(OUTPUT ${out} COMMAND ${TPURG_GZIP} -9n < ${page} > ${out} DEPENDS ${page}
                     VERBATIM)
  list(APPEND gzipped ${out})
endforeach()
add_custom_target(tpurg_documents ALL DEPENDS ${gzipped})

install(TARGETS tpurg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/tpurg.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)
install(FILES doc/tpurg-nightly.service doc/tpurg-nightly.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT program)
install(FILES doc/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
install(FILES doc/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${TARN_DEV_DOCDIR} COMPONENT sdk)
# A programmer starts from the guides and the examples' own project, which builds against the
# installed package as it stands (cmake -S <docdir>/examples), and tries them on a demo BBS laid
# out by the demo tree maker. That is a helper program of the libraries' package, not a command
# of the system, so it goes to libexec/tarn/ rather than bin/.
install(FILES doc/sdk-guide.md doc/line-guide.md DESTINATION ${TARN_DEV_DOCDIR} COMPONENT sdk)
install(FILES examples/CMakeLists.txt examples/fido_example.cpp examples/line_example.cpp
        DESTINATION ${TARN_DEV_DOCDIR}/examples COMPONENT sdk)
install(TARGETS make_demo_bbs RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarn COMPONENT sdk)

# The libraries, each with the headers of its folders (no test fixture, no private header).
get_property(tarn_libraries GLOBAL PROPERTY TARN_LIBRARIES)
foreach(header ${TARN_PRIVATE_HEADERS})
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    message(FATAL_ERROR "TARN_PRIVATE_HEADERS names ${header}, which is not in the tree")
  endif()
endforeach()
install(TARGETS ${tarn_libraries} EXPORT TarnTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The headers name one another as "tarn/<folder>/<file>.h": a calling program adds include/ alone.
install(FILES ${TARN_INCLUDE_ROOT}/tarn/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn
        COMPONENT sdk)
# A stripped install (cmake --install --strip, and so the Debian package) takes the debugging
# information out of the archives as well, as Debian does for the archives of a -dev package.
set(archives "")
foreach(target ${tarn_libraries})
  list(APPEND archives "$<TARGET_FILE_NAME:${target}>")
endforeach()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(archive ${archives})
      set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/\${archive}\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                              --enable-deterministic-archives \"\${path}\" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"could not strip \${path}\")
      endif()
    endforeach()
  endif()" COMPONENT sdk)
# The pkg-config files find their prefix from where they lie, as the CMake package does, so an
# installed copy works under any prefix, in the Debian package and unpacked anywhere.
file(RELATIVE_PATH pc_up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
foreach(target ${tarn_libraries})
  get_property(dirs GLOBAL PROPERTY TPURG_DIRS_${target})
  foreach(dir ${dirs})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(FILTER headers EXCLUDE REGEX "_test(_fixture)?\\.h$")
    if(TARN_PRIVATE_HEADERS)
      list(REMOVE_ITEM headers ${TARN_PRIVATE_HEADERS})
    endif()
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn/${dir} COMPONENT sdk)
  endforeach()

  get_target_property(TARN_PC_NAME ${target} EXPORT_NAME)
  get_property(TARN_PC_DESCRIPTION GLOBAL PROPERTY TARN_DESCRIPTION_${target})
  get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  set(requires "")
  if(deps)
    foreach(dep ${deps})
      if(NOT dep IN_LIST tarn_libraries)
        message(FATAL_ERROR "${target} stands on ${dep}, which is no library of tarn_library")
      endif()
      get_target_property(dep_name ${dep} EXPORT_NAME)
      list(APPEND requires tarn-${dep_name})
    endforeach()
  endif()
  # Requires, not Requires.private: the headers of each library include those of the ones it
  # stands on, and a static archive needs them all on the link line.
  string(REPLACE ";" ", " TARN_PC_REQUIRES "${requires}")
  # Archives built with the sanitizers call into their runtime, as the CMake targets say too.
  set(TARN_PC_LINK_OPTIONS "")
  if(TPURG_SANITIZE)
    set(TARN_PC_LINK_OPTIONS " -fsanitize=address,undefined")
  endif()
  set(pc ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/tarn-${TARN_PC_NAME}.pc)
  configure_file(cmake/tarn.pc.in ${pc} @ONLY)
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)
endforeach()

# The Fido library's module of the last release, tarn-fido, is kept one more release (deprecated):
# it requires tarn-fidoproc and adds nothing of its own.
set(TARN_PC_NAME fido)
set(TARN_PC_DESCRIPTION "Deprecated name of tarn-fidoproc, kept for one release")
set(pc ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/tarn-fido.pc)
configure_file(cmake/tarn-alias.pc.in ${pc} @ONLY)
install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)

# find_package(Tarn CONFIG REQUIRED) and the imported targets Tarn::fidoproc, Tarn::line, ...
set(TARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarn)
set(TARN_NAMES "")
foreach(target ${tarn_libraries})
  get_target_property(name ${target} EXPORT_NAME)
  list(APPEND TARN_NAMES ${name})
endforeach()
install(EXPORT TarnTargets NAMESPACE Tarn:: DESTINATION ${TARN_CMAKE_DIR} COMPONENT sdk)
configure_package_config_file(cmake/TarnConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/cmake/TarnConfig.cmake
                              INSTALL_DESTINATION ${TARN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/cmake/TarnConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cmake/TarnConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/cmake/TarnConfigVersion.cmake
        DESTINATION ${TARN_CMAKE_DIR} COMPONENT sdk)
