# Installation, in two layouts of two components each:
#  - supervisor and library: a tree of its own (cmake --install, and the
#    archives): the supervisor in <prefix>/bin, its manual page and the
#    licence; the logging, colour, process-table and base libraries
#    (static, position-independent) in <prefix>/lib, their front headers
#    under include/startup (STARTUP_FRONT_HEADERS, src/CMakeLists.txt), a
#    CMake package (find_package(startup)) and a pkg-config file
#    (pkg-config startup), the licence;
#  - deb_supervisor and deb_library: the same for the Debian packages, as
#    Debian lays it out (cmake/Packaging.cmake), left out of a plain
#    cmake --install. The supervisor lies in /usr/libexec/startup, out of
#    the shell's path, since it is meant to be copied beside the main
#    program; the libraries, the CMake package and the pkg-config file lie
#    in /usr/lib/<triplet>, so that the -dev packages of several
#    architectures install side by side; the documents carry a machine-
#    readable copyright file and Debian's changelog, compressed.
# Included from src/CMakeLists.txt, where the targets are defined.
# The libraries as another project sees them, whether it adds this tree or
# finds the installed package: startup::base, ::color, ::log, ::ps.
# Position-independent, so that a consumer can link them into a shared
# library; without semantic interposition, so that calls within them are
# optimised as in an executable.
foreach(module base color log ps)
  add_library(startup::${module} ALIAS startup_${module})
  set_target_properties(startup_${module} PROPERTIES EXPORT_NAME ${module} POSITION_INDEPENDENT_CODE ON)
  target_compile_options(startup_${module} PRIVATE -fno-semantic-interposition)
endforeach()
# startup::backtrace carries what the stack walk links: libbacktrace, or in
# a build without it what dladdr needs (cmake/CallStacks.cmake).
set_target_properties(startup_backtrace PROPERTIES EXPORT_NAME backtrace)

# What the build sends to syslog, for the manual page.
if(SYSLOG)
  set(STARTUP_MAN_SYSLOG "The lines of the log files also go to the syslog daemon at\n.I ${SYSLOG_SOCKET}\n(facility daemon).")
else()
  set(STARTUP_MAN_SYSLOG "This build sends nothing to syslog.")
endif()
include(CMakePackageConfigHelpers)
configure_file(${PROJECT_SOURCE_DIR}/docs/startup.8.in ${CMAKE_CURRENT_BINARY_DIR}/startup.8 @ONLY)

# The libraries, headers, CMake package and pkg-config file of one layout:
# the component, the library directory under the prefix, the export set,
# and any further arguments (EXCLUDE_FROM_ALL) passed to every rule. The
# generated files of a layout lie in their own directory, since each knows
# its depth below the prefix.
function(startup_install_library component libdir export)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${component})
  install(TARGETS startup_base startup_color startup_log startup_ps startup_backtrace
          EXPORT ${export}
          ARCHIVE DESTINATION ${libdir} COMPONENT ${component} ${ARGN})
  foreach(header IN LISTS STARTUP_FRONT_HEADERS)
    get_filename_component(module ${header} DIRECTORY)
    install(FILES startup/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/startup/${module}
            COMPONENT ${component} ${ARGN})
  endforeach()
  install(EXPORT ${export} NAMESPACE startup:: FILE startupTargets.cmake
          DESTINATION ${libdir}/cmake/startup COMPONENT ${component} ${ARGN})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/startupConfig.cmake.in
                                ${generated}/startupConfig.cmake
                                INSTALL_DESTINATION ${libdir}/cmake/startup)
  write_basic_package_version_file(${generated}/startupConfigVersion.cmake COMPATIBILITY SameMinorVersion)
  install(FILES ${generated}/startupConfig.cmake ${generated}/startupConfigVersion.cmake
          DESTINATION ${libdir}/cmake/startup COMPONENT ${component} ${ARGN})

  # pkg-config: the file finds its prefix from where it lies, so that the
  # package works wherever it is unpacked. The libraries are static, so
  # their own needs (the stack walk's, STARTUP_CALL_STACK_LIBS) come with
  # them.
  file(RELATIVE_PATH STARTUP_PC_TO_PREFIX /prefix/${libdir}/pkgconfig /prefix)
  set(STARTUP_PC_LIBDIR ${libdir})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/startup.pc.in ${generated}/startup.pc @ONLY)
  install(FILES ${generated}/startup.pc DESTINATION ${libdir}/pkgconfig COMPONENT ${component} ${ARGN})
endfunction()

# A tree of its own.
install(TARGETS startup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT supervisor)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/startup.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT supervisor)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup COMPONENT supervisor)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup-dev COMPONENT library)
startup_install_library(library ${CMAKE_INSTALL_LIBDIR} startupTargets)

# Debian's layout. The documents are compressed with gzip -9n (no name, no
# time), as Debian asks, once at configure time; the changelog is dated
# STARTUP_SOURCE_DATE_EPOCH (cmake/SourceDate.cmake).
find_program(STARTUP_GZIP gzip REQUIRED)
set(deb_docs ${CMAKE_CURRENT_BINARY_DIR}/deb-docs)
function(startup_gzip source target)
  execute_process(COMMAND ${STARTUP_GZIP} -9n -c ${source} OUTPUT_FILE ${target} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${STARTUP_SOURCE_DATE_EPOCH})
string(TIMESTAMP STARTUP_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/changelog.Debian.in ${deb_docs}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/copyright ${deb_docs}/copyright COPYONLY)
startup_gzip(${deb_docs}/changelog.Debian ${deb_docs}/changelog.Debian.gz)
startup_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${deb_docs}/changelog.gz)
startup_gzip(${PROJECT_SOURCE_DIR}/docs/operator.md ${deb_docs}/operator.md.gz)
startup_gzip(${CMAKE_CURRENT_BINARY_DIR}/startup.8 ${deb_docs}/startup.8.gz)

install(TARGETS startup RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/startup
        COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
install(FILES ${deb_docs}/startup.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
install(FILES ${deb_docs}/copyright ${deb_docs}/changelog.Debian.gz ${deb_docs}/changelog.gz ${deb_docs}/operator.md.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/startup.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME startup
        COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
install(FILES ${deb_docs}/copyright ${deb_docs}/changelog.Debian.gz ${deb_docs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup-dev COMPONENT deb_library EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/startup-dev.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME startup-dev
        COMPONENT deb_library EXCLUDE_FROM_ALL)
startup_install_library(deb_library lib/${STARTUP_DEB_TRIPLET} startupDebTargets EXCLUDE_FROM_ALL)
