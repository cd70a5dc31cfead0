# Read by cpack for each generator: the archives hold their tree under
# startup-<version>-<arch>/ (bin/startup, include/startup/...), the Debian
# packages under /usr.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
