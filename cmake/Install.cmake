# Installation, in two layouts of two components each:
#  - supervisor and library: a tree of its own (cmake --install, and the
#    archives): the supervisor in <prefix>/bin, its manual page, the
#    licence, the operator guide and the example systemd unit; the
#    logging, colour, process-table and base libraries (static,
#    position-independent) in <prefix>/lib, their front headers under
#    include/startup (STARTUP_FRONT_HEADERS, src/CMakeLists.txt), a CMake
#    package (find_package(startup)) and a pkg-config file (pkg-config
#    startup), the licence, the logging guide and its example programs
#    (examples/library);
#  - deb_supervisor and deb_library: the same for the Debian packages, as
#    Debian lays it out (cmake/Packaging.cmake), left out of a plain
#    cmake --install. The supervisor lies in /usr/libexec/startup, out of
#    the shell's path, since it is meant to be copied beside the main
#    program; the libraries, the CMake package and the pkg-config file lie
#    in /usr/lib/<triplet>, so that the -dev packages of several
#    architectures install side by side; the documents carry a machine-
#    readable copyright file and Debian's changelog, the guides compressed,
#    the examples as they are (under /usr/share/doc/<package>/examples).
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
# the prefix the pkg-config file names (empty: wherever the file lies), and
# any further arguments (EXCLUDE_FROM_ALL) passed to every rule. The
# generated files of a layout lie in their own directory, since each knows
# its depth below the prefix.
function(startup_install_library component libdir export pc_prefix)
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

  # pkg-config: a tree of its own finds its prefix from where the file
  # lies, so that it works wherever it is unpacked; a Debian package names
  # its directories as they are (/usr/include, /usr/lib/<triplet>), which
  # pkg-config knows for the system's own and leaves out of the flags. The
  # libraries are static, so their own needs (the stack walk's,
  # STARTUP_CALL_STACK_LIBS) come with them.
  if(pc_prefix STREQUAL "")
    file(RELATIVE_PATH to_prefix /prefix/${libdir}/pkgconfig /prefix)
    set(STARTUP_PC_PREFIX "\${pcfiledir}/${to_prefix}")
  else()
    set(STARTUP_PC_PREFIX "${pc_prefix}")
  endif()
  set(STARTUP_PC_LIBDIR ${libdir})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/startup.pc.in ${generated}/startup.pc @ONLY)
  install(FILES ${generated}/startup.pc DESTINATION ${libdir}/pkgconfig COMPONENT ${component} ${ARGN})
endfunction()

# What a user reads beside the programs: the operator guide, the example
# unit and the device's rsyslog forwarding rule with the supervisor; the
# logging guide and the programs it shows (the project examples/library,
# its CMakeLists.txt and sources) with the libraries.
set(supervisor_example ${PROJECT_SOURCE_DIR}/examples/startup.service)
set(forwarding_example ${PROJECT_SOURCE_DIR}/examples/rsyslog/forward.conf)
file(GLOB library_examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/library/*.cpp)
list(PREPEND library_examples ${PROJECT_SOURCE_DIR}/examples/library/CMakeLists.txt)

# The supervisor's copyright file, machine-readable: the project's own
# (cmake/deb/copyright, which the libraries carry alone), and for a static
# supervisor the licences of what it holds besides: the C library and GCC's
# run-time (cmake/deb/copyright-static), and libbacktrace where the stack
# walk uses it (cmake/deb/copyright-backtrace). The package names their
# source packages in Static-Built-Using (cmake/StaticBuiltUsing.cmake).
set(copyright_parts ${PROJECT_SOURCE_DIR}/cmake/deb/copyright)
if(STARTUP_STATIC)
  list(APPEND copyright_parts ${PROJECT_SOURCE_DIR}/cmake/deb/copyright-static)
  if(STARTUP_CALL_STACK_LINES)
    list(APPEND copyright_parts ${PROJECT_SOURCE_DIR}/cmake/deb/copyright-backtrace)
  endif()
endif()
set(supervisor_copyright "")
foreach(part IN LISTS copyright_parts)
  file(READ ${part} text)
  if(NOT supervisor_copyright STREQUAL "")
    string(APPEND supervisor_copyright "\n")  # paragraphs apart
  endif()
  string(APPEND supervisor_copyright "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part})
endforeach()
set(supervisor_docs ${CMAKE_CURRENT_BINARY_DIR}/supervisor-docs)
file(WRITE ${supervisor_docs}/copyright "${supervisor_copyright}")

# A tree of its own.
install(TARGETS startup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT supervisor)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/startup.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT supervisor)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${supervisor_docs}/copyright ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/docs/operator.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup COMPONENT supervisor)
install(FILES ${supervisor_example} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup/examples
        COMPONENT supervisor)
install(FILES ${forwarding_example} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup/examples/rsyslog
        COMPONENT supervisor)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/docs/logging.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup-dev COMPONENT library)
install(FILES ${library_examples} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup-dev/examples
        COMPONENT library)
startup_install_library(library ${CMAKE_INSTALL_LIBDIR} startupTargets "")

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
startup_gzip(${PROJECT_SOURCE_DIR}/docs/logging.md ${deb_docs}/logging.md.gz)
startup_gzip(${CMAKE_CURRENT_BINARY_DIR}/startup.8 ${deb_docs}/startup.8.gz)

install(TARGETS startup RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/startup
        COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
install(FILES ${deb_docs}/startup.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
install(FILES ${supervisor_docs}/copyright ${deb_docs}/changelog.Debian.gz ${deb_docs}/changelog.gz
              ${deb_docs}/operator.md.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
install(FILES ${supervisor_example} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup/examples
        COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
install(FILES ${forwarding_example} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup/examples/rsyslog
        COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/startup.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME startup
        COMPONENT deb_supervisor EXCLUDE_FROM_ALL)
# Multi-Arch: same: every file of the -dev package outside /usr/lib/<triplet>
# is the same bytes for every architecture, the copyright file included.
install(FILES ${deb_docs}/copyright ${deb_docs}/changelog.Debian.gz ${deb_docs}/changelog.gz ${deb_docs}/logging.md.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup-dev COMPONENT deb_library EXCLUDE_FROM_ALL)
install(FILES ${library_examples} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup-dev/examples
        COMPONENT deb_library EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/startup-dev.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME startup-dev
        COMPONENT deb_library EXCLUDE_FROM_ALL)
# The pkg-config file of the package names /usr, where it installs.
startup_install_library(deb_library lib/${STARTUP_DEB_TRIPLET} startupDebTargets /usr EXCLUDE_FROM_ALL)
