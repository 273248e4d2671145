# Debian packages, one per install component:
#   tolvane          (programs)     the programs, their manual pages and completions
#   libtolvane1      (library)      the shared library
#   libtolvane-dev   (development)  header, static library, .so link, pkg-config and CMake files, tolvane(3)
#   python3-tolvane  (python)       the Python module over the shared library
#   tolvane-web      (web)          the web page (TOL_WEB, as the release preset builds)
# each with the copyright file and change log under /usr/share/doc/<package>:
#   cpack --preset release            (from the source tree)
#   cpack -G DEB --config <build>/CPackConfig.cmake
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(CPACK_PACKAGE_CONTACT "Tolvane developers <tolvane-devel@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

# tolex, tolist and tolpack are stripped on the way into the package. tolsfx, whose
# size is written into it, is installed as a plain file, which this does not
# touch; it is built stripped already.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)

# The dependencies come from the libraries the programs actually link, as
# dpkg-shlibdeps (dpkg-dev) finds them, and from nothing else: without it
# CPack would build a package that depends on nothing, so packaging stops
# instead (cmake/package_checks.cmake runs when cpack starts).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_checks.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development python)
set(CPACK_DEBIAN_PACKAGE_SOURCE tolvane)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tolvane)
# Each package's description begins with its own summary line; no
# CPACK_PACKAGE_DESCRIPTION_SUMMARY is set, as CPack would put it before
# every one of them.
string(CONCAT CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "extractor, lister, packer and self-extracting stub for Tolvane archives\n"
  "Programs that read and write archives of the Tolvane10 format:\n"
  "tolex extracts their members, tolist lists them, tolpack packs files\n"
  "into one, and tolsfx is the stub that, with an archive appended, makes\n"
  "a self-extracting file.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtolvane1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
string(CONCAT CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "library for reading Tolvane archives\n"
  "libtolvane reads archives of the Tolvane10 format, plain, concatenated\n"
  "and self-extracting, from memory, a descriptor or callbacks, and hands\n"
  "out each member's bytes as tolex writes them. It prints nothing, never\n"
  "ends the process and keeps no global state.\n"
  ".\n"
  "This package holds the shared library.")
# The symbols file lists every exported function with the version that
# brought it; the trigger refreshes the loader's cache.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/symbols ${CMAKE_CURRENT_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
configure_file(${PROJECT_SOURCE_DIR}/packaging/libtolvane1.symbols ${CMAKE_CURRENT_BINARY_DIR}/packaging/symbols COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/libtolvane1.triggers ${CMAKE_CURRENT_BINARY_DIR}/packaging/triggers COPYONLY)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtolvane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtolvane1 (= ${CPACK_PACKAGE_VERSION})")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "library for reading Tolvane archives (development files)\n"
  "libtolvane reads archives of the Tolvane10 format, plain, concatenated\n"
  "and self-extracting, and hands out each member's bytes as tolex writes\n"
  "them.\n"
  ".\n"
  "This package holds the C header, the static library, the pkg-config\n"
  "and CMake files, the manual page tolvane(3) and an example program.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tolvane)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libtolvane1 (>= ${CPACK_PACKAGE_VERSION})")
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Python module for reading Tolvane archives\n"
  "The module tolvane reads archives of the Tolvane10 format, plain,\n"
  "concatenated and self-extracting, through libtolvane: tolvane.open()\n"
  "takes a path or bytes and gives the entries with their names, times\n"
  "and bytes.")

# The web page (TOL_WEB): static files that run in any browser.
if(TOL_WEB)
  list(APPEND CPACK_COMPONENTS_ALL web)
  set(CPACK_DEBIAN_WEB_PACKAGE_NAME tolvane-web)
  set(CPACK_DEBIAN_WEB_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_WEB_PACKAGE_ARCHITECTURE all)
  string(CONCAT CPACK_DEBIAN_WEB_DESCRIPTION
    "web page that lists, tests and unpacks Tolvane archives
"
    "A static page, opened from /usr/share/tolvane/web/index.html or served
"
    "by any web server, that reads archives of the Tolvane10 format, plain,
"
    "concatenated and self-extracting, in the browser with libtolvane as
"
    "WebAssembly: it lists and tests them and saves members, one by one or
"
    "as a zip. The file never leaves the browser, and nothing is kept.")
endif()

# CPack calls ldconfig from maintainer scripts of its own for a package
# with a shared library, where Debian now uses the trigger above: the
# finished library package is rebuilt without them.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/drop_ldconfig_scripts.cmake)

include(CPack)
