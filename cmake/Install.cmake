# Installation: the supervisor into <prefix>/bin, and the logging, colour,
# process-table and base libraries as a CMake package (find_package(startup)).
# Included from src/CMakeLists.txt, where the targets are defined.
# The libraries as another project sees them, whether it adds this tree or
# finds the installed package: startup::base, ::color, ::log, ::ps.
foreach(module base color log ps)
  add_library(startup::${module} ALIAS startup_${module})
  set_target_properties(startup_${module} PROPERTIES EXPORT_NAME ${module})
endforeach()
# startup::backtrace carries what the stack walk links: libbacktrace, or in
# a build without it what dladdr needs (cmake/CallStacks.cmake).
set_target_properties(startup_backtrace PROPERTIES EXPORT_NAME backtrace)

install(TARGETS startup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT supervisor)
install(TARGETS startup_base startup_color startup_log startup_ps startup_backtrace
        EXPORT startupTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(DIRECTORY startup/base startup/color startup/log startup/ps
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/startup COMPONENT library
        FILES_MATCHING PATTERN "*.hpp")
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
