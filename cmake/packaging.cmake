# A Debian package of the programs, their manual pages and completions, and
# the copyright file and change log under /usr/share/doc/tolvane:
#   cpack --preset release            (from the source tree)
#   cpack -G DEB --config <build>/CPackConfig.cmake
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(CPACK_PACKAGE_CONTACT "Tolvane developers <tolvane-devel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extractor, lister, packer and self-extracting stub for Tolvane archives")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Programs that read and write archives of the Tolvane10 format:\n"
  "tolex extracts their members, tolist lists them, tolpack packs files\n"
  "into one, and tolsfx is the stub that, with an archive appended, makes\n"
  "a self-extracting file.")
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

include(CPack)
