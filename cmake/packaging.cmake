# A Debian package of the three programs and their manual pages:
#   cpack -G DEB --config <build>/CPackConfig.cmake
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(CPACK_PACKAGE_CONTACT "Tolvane developers <tolvane-devel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extractor, lister and self-extracting stub for Tolvane archives")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Programs that read archives of the Tolvane10 format:\n"
  "tolex extracts their members, tolist lists them, and tolsfx is the stub\n"
  "that, with an archive appended, makes a self-extracting file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# tolsfx finds its archive at an offset equal to its own size, written into
# it after linking: the package must carry the file exactly as built.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)

# dependencies from the libraries the programs actually link, where the
# tool for that is at hand; otherwise those of a plain g++ build
find_program(TOL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TOL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()

include(CPack)
