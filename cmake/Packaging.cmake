# Packages, made by CPack from the install rules (cmake/Install.cmake):
#  - startup_<version>-<revision>_<arch>.deb and
#    startup-<version>-<arch>.tar.gz: the supervisor, its manual page,
#    licences, the operator guide and an example systemd unit;
#  - startup-dev_<version>-<revision>_<arch>.deb and
#    startup-dev-<version>-<arch>.tar.gz: the libraries, headers, CMake
#    package and pkg-config file, the logging guide and its examples;
#  - SHA256SUMS beside them (cmake/Sha256Sums.cmake).
# The architecture is the one built for (a cross build packages for its
# target). cpack --preset release-<arch> (or the release workflows) writes
# them to <build>/packages.
#
# The Debian packages follow Debian's conventions and pass lintian: the
# supervisor in /usr/libexec/startup, the -dev package Multi-Arch: same
# with its libraries in /usr/lib/<triplet>, a machine-readable copyright
# file, Debian's changelog, compressed documents, and the lintian overrides
# of cmake/deb. Every package is the same bytes from every build of a
# commit: cmake/Reproducible.cmake writes each archive again with its files
# sorted, owned by root and dated STARTUP_SOURCE_DATE_EPOCH
# (cmake/SourceDate.cmake).

# STARTUP_DEB_ARCH, Debian's name of the architecture, comes from
# cmake/Architecture.cmake.

# STARTUP_DEB_REVISION, the revision of the Debian packages (their version
# is <project version>-<revision>), comes from CMakeLists.txt.

set(CPACK_PACKAGE_NAME startup)
set(CPACK_PACKAGE_VENDOR "The startup authors")
set(CPACK_PACKAGE_CONTACT "${STARTUP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps one main program running on an embedded Linux device")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_THREADS 1)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The archives hold the components supervisor and library, the Debian
# packages deb_supervisor and deb_library (cmake/CPackPerGenerator.cmake).
set(CPACK_COMPONENTS_ALL supervisor library)

# Debian packages, one per component, installed under /usr. Each
# description is its own synopsis line and text; CPack would put
# CPACK_PACKAGE_DESCRIPTION_SUMMARY before both, so the DEB generator goes
# without it. Lines are at most 80 columns, as lintian asks, and the text is
# one string: a CMake list would be joined with semicolons.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${STARTUP_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${STARTUP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${STARTUP_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_DEB_SUPERVISOR_PACKAGE_NAME startup)
set(CPACK_DEBIAN_DEB_SUPERVISOR_PACKAGE_SECTION admin)
string(CONCAT CPACK_DEBIAN_DEB_SUPERVISOR_DESCRIPTION
  "supervisor that keeps one main program running on a device\n"
  "startup lies beside the main program, starts it with its own arguments,\n"
  "environment and directory, writes a pid file, forwards signals to it,\n"
  "restarts it on a restart code and otherwise ends with its status. It logs\n"
  "to the console and to dated, rotated log files.\n"
  "\n"
  "A static executable, installed out of the shell's path in\n"
  "/usr/libexec/startup: copy it (or hard-link it) into the main program's\n"
  "directory, where it finds the main program. The operator guide and an\n"
  "example systemd unit are in /usr/share/doc/startup.")
set(CPACK_DEBIAN_DEB_LIBRARY_PACKAGE_NAME startup-dev)
set(CPACK_DEBIAN_DEB_LIBRARY_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_DEBIAN_DEB_LIBRARY_DESCRIPTION
  "logging, terminal-colour and process-table libraries of startup\n"
  "The libraries the startup supervisor is made of, for programs of one's\n"
  "own: a logger with console, file and syslog targets, dated and rotated\n"
  "log files, terminal colours and a process table.\n"
  "\n"
  "Static, position-independent libraries with their headers\n"
  "(<startup/log/logger.hpp>), a CMake package (find_package(startup)) and a\n"
  "pkg-config file (pkg-config startup). The logging guide and its example\n"
  "programs are in /usr/share/doc/startup-dev.")
# Multi-Arch: same for startup-dev, and Static-Built-Using for startup (the
# sources of what the static supervisor holds, cmake/StaticBuiltUsing.cmake),
# which CPack cannot say: added by cmake/Reproducible.cmake.
set(CPACK_STARTUP_MULTI_ARCH_SAME startup-dev)
include(${PROJECT_SOURCE_DIR}/cmake/StaticBuiltUsing.cmake)
set(CPACK_STARTUP_STATIC_BUILT_USING "${STARTUP_STATIC_BUILT_USING}")

# Archives, one per component, each under the directory
# startup-<version>-<arch>/, so that both unpack into one tree.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_FILE_NAME startup-${PROJECT_VERSION}-${STARTUP_DEB_ARCH})
set(CPACK_ARCHIVE_SUPERVISOR_FILE_NAME startup-${PROJECT_VERSION}-${STARTUP_DEB_ARCH})
set(CPACK_ARCHIVE_LIBRARY_FILE_NAME startup-dev-${PROJECT_VERSION}-${STARTUP_DEB_ARCH})

# What the scripts run by CPack read.
set(CPACK_STARTUP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_STARTUP_SOURCE_DATE_EPOCH ${STARTUP_SOURCE_DATE_EPOCH})

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackPerGenerator.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/Reproducible.cmake ${PROJECT_SOURCE_DIR}/cmake/Sha256Sums.cmake)

include(CPack)
