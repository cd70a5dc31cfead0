# Run by CPack after each generator, before SHA256SUMS (cmake/Sha256Sums.cmake):
# writes every package again so that two builds of one commit give the same
# bytes, whatever their time, directory, user or umask (cmake/repack does
# it). The generator's files (CPACK_PACKAGE_FILES) are still in CPack's
# work directory, and are rewritten there.
#
# CMake 3.25's DEB and TGZ generators already date their archives by
# SOURCE_DATE_EPOCH (cmake/CPackPerGenerator.cmake sets it); the rewrite
# adds what they do not promise: members sorted by name and owned by root,
# gzip -9n, and the control fields CPack cannot write: Multi-Arch, and
# Static-Built-Using for the supervisor.
foreach(f IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${f} NAME)
  set(fields "")
  foreach(package IN LISTS CPACK_STARTUP_MULTI_ARCH_SAME)
    if(name MATCHES "^${package}_.*\\.deb$")
      list(APPEND fields "Multi-Arch: same")
    endif()
  endforeach()
  if(name MATCHES "^startup_.*\\.deb$" AND NOT CPACK_STARTUP_STATIC_BUILT_USING STREQUAL "")
    list(APPEND fields "Static-Built-Using: ${CPACK_STARTUP_STATIC_BUILT_USING}")
  endif()
  execute_process(COMMAND sh ${CPACK_STARTUP_SOURCE_DIR}/cmake/repack ${f} ${CPACK_STARTUP_SOURCE_DATE_EPOCH} ${fields}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
