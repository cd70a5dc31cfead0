# Read by cpack for each generator: the archives hold their tree under
# startup-<version>-<arch>/ (bin/startup, include/startup/...), the Debian
# packages Debian's layout under /usr (cmake/Install.cmake). Every date the
# generator writes is STARTUP_SOURCE_DATE_EPOCH (cmake/Reproducible.cmake
# sees to the rest).
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_STARTUP_SOURCE_DATE_EPOCH})
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL deb_supervisor deb_library)
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
