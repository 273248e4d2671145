# Run by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(TOL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT TOL_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps for its dependencies: "
                        "install dpkg-dev (scripts/install-deps.sh package)")
  endif()
endif()
