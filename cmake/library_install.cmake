# libtolvane for programs built elsewhere: the header, both libraries,
# tolvane.pc for pkg-config, the CMake package (find_package(Tolvane) gives
# Tolvane::tolvane), tolvane(3) and the Python module. Each file goes into
# the component of the Debian package that ships it (cmake/packaging.cmake):
#   library      libtolvane1      the shared library
#   development  libtolvane-dev   header, .so link, static library, .pc, CMake files, tolvane(3)
#   python       python3-tolvane  the ctypes module
include(CMakePackageConfigHelpers)

# The library's version is the header's, so that the two cannot drift.
file(STRINGS ${PROJECT_SOURCE_DIR}/libtolvane/tolvane.h tol_version_define
     REGEX "^#define TOLVANE_VERSION_STRING \"[0-9]+\\.[0-9]+\\.[0-9]+\"$")
string(REGEX REPLACE ".*\"(.*)\"$" "\\1" TOL_LIBRARY_VERSION "${tol_version_define}")
if(NOT TOL_LIBRARY_VERSION)
  message(FATAL_ERROR "libtolvane/tolvane.h has no TOLVANE_VERSION_STRING")
endif()

set(TOL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvane CACHE STRING
    "Where the CMake package of libtolvane is installed, under the prefix")
# Debian's place for modules of every Python 3 version
set(TOL_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python module tolvane is installed, under the prefix")

set_target_properties(tolvane_shared PROPERTIES EXPORT_NAME tolvane)
set_target_properties(tolvane_static PROPERTIES EXPORT_NAME tolvane_static)
install(TARGETS tolvane_shared tolvane_static EXPORT TolvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/libtolvane/tolvane.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# A stripping installation takes the compiler's .comment and .note out of
# both libraries too, as the programs' (and as dh_strip does).
foreach(library IN ITEMS tolvane_shared:library tolvane_static:development)
  string(REPLACE ":" ";" library "${library}")
  list(GET library 0 target)
  list(GET library 1 component)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endforeach()

install(EXPORT TolvaneTargets NAMESPACE Tolvane::
  DESTINATION ${TOL_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/TolvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TolvaneConfig.cmake
  INSTALL_DESTINATION ${TOL_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TolvaneConfigVersion.cmake
  VERSION ${TOL_LIBRARY_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/TolvaneConfigVersion.cmake
  DESTINATION ${TOL_CMAKE_PACKAGE_DIR} COMPONENT development)

# tolvane.pc names absolute directories, as pkg-config files do, so its
# prefix is filled in when it is installed, with the prefix of that
# installation (cmake --install --prefix, or /usr in a package).
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(tol_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(tol_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(prefix "@prefix@")
configure_file(${PROJECT_SOURCE_DIR}/packaging/tolvane.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolvane.pc.in @ONLY)
unset(prefix)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/tolvane.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/tolvane.pc.in\" \"\${pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")" COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/python/tolvane/__init__.py
  DESTINATION ${TOL_PYTHON_DIR}/tolvane COMPONENT python)

# Each package carries the copyright file and the change log in its own
# documentation folder; the examples go with the header.
foreach(package IN ITEMS library:libtolvane1 development:libtolvane-dev python:python3-tolvane)
  string(REPLACE ":" ";" package "${package}")
  list(GET package 0 component)
  list(GET package 1 name)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/man/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/list_extract.c
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtolvane-dev/examples COMPONENT development)
