# Packages, made by CPack from the install rules (cmake/Install.cmake):
#  - startup_<version>_<arch>.deb and startup-<version>-<arch>.tar.gz: the
#    supervisor, its manual page and licence;
#  - startup-dev_<version>_<arch>.deb and startup-dev-<version>-<arch>.tar.gz:
#    the libraries, headers, CMake package and pkg-config file;
#  - SHA256SUMS beside them (cmake/Sha256Sums.cmake).
# The architecture is the one built for (a cross build packages for its
# target). cpack --preset release-<arch> (or the release workflows) writes
# them to <build>/packages.

# STARTUP_DEB_ARCH, Debian's name of the architecture, comes from
# cmake/Architecture.cmake.

set(CPACK_PACKAGE_NAME startup)
set(CPACK_PACKAGE_VENDOR "The startup authors")
set(CPACK_PACKAGE_CONTACT "The startup authors <startup@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps one main program running on an embedded Linux device")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL supervisor library)
set(CPACK_THREADS 1)

# Debian packages, one per component, installed under /usr.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${STARTUP_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_SUPERVISOR_PACKAGE_NAME startup)
set(CPACK_DEBIAN_SUPERVISOR_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_SUPERVISOR_DESCRIPTION
    "Supervisor that keeps one main program running\n"
    "startup lies beside the main program, starts it with its own arguments, environment\n"
    "and directory, writes a pid file, forwards interrupt and terminate, restarts it on a\n"
    "restart code and otherwise ends with its status, and logs every step to the console\n"
    "and to dated, rotated log files. A static executable: copy it (or hard-link it) into\n"
    "the main program's directory.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME startup-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "Logging, terminal-colour and process-table libraries of startup\n"
    "Static, position-independent libraries with their headers (<startup/log/logger.hpp>),\n"
    "a CMake package (find_package(startup)) and a pkg-config file (pkg-config startup).")

# Archives, one per component, each under the directory
# startup-<version>-<arch>/, so that both unpack into one tree.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_FILE_NAME startup-${PROJECT_VERSION}-${STARTUP_DEB_ARCH})
set(CPACK_ARCHIVE_SUPERVISOR_FILE_NAME startup-${PROJECT_VERSION}-${STARTUP_DEB_ARCH})
set(CPACK_ARCHIVE_LIBRARY_FILE_NAME startup-dev-${PROJECT_VERSION}-${STARTUP_DEB_ARCH})

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackPerGenerator.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/Sha256Sums.cmake)

include(CPack)
