# Installation, in two components:
#  - supervisor: the supervisor into <prefix>/bin, its manual page, the
#    licence;
#  - library: the logging, colour, process-table and base libraries
#    (static, position-independent), their front headers under
#    include/startup (STARTUP_FRONT_HEADERS, src/CMakeLists.txt),
#    a CMake package (find_package(startup)) and a pkg-config file
#    (pkg-config startup), the licence.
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

install(TARGETS startup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT supervisor)
# What the build sends to syslog, for the manual page.
if(SYSLOG)
  set(STARTUP_MAN_SYSLOG "The lines of the log files also go to the syslog daemon at\n.I ${SYSLOG_SOCKET}\n(facility daemon).")
else()
  set(STARTUP_MAN_SYSLOG "This build sends nothing to syslog.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/startup.8.in ${CMAKE_CURRENT_BINARY_DIR}/startup.8 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/startup.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT supervisor)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT supervisor)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/startup-dev COMPONENT library)
install(TARGETS startup_base startup_color startup_log startup_ps startup_backtrace
        EXPORT startupTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
foreach(header IN LISTS STARTUP_FRONT_HEADERS)
  get_filename_component(module ${header} DIRECTORY)
  install(FILES startup/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/startup/${module} COMPONENT library)
endforeach()
install(EXPORT startupTargets NAMESPACE startup::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/startup COMPONENT library)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/startupConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/startupConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/startup)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/startupConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/startupConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/startupConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/startup COMPONENT library)

# pkg-config: the file finds its prefix from where it lies, so that the
# package works wherever it is unpacked. The libraries are static, so their
# own needs (the stack walk's, STARTUP_CALL_STACK_LIBS) come with them.
file(RELATIVE_PATH STARTUP_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/startup.pc.in ${CMAKE_CURRENT_BINARY_DIR}/startup.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/startup.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
