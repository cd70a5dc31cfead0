# The Debian field Static-Built-Using of the supervisor's package: the
# source packages, with their versions, of the libraries that a static
# supervisor holds (the C library, the C++ run-time, GCC's low-level
# run-time, and libbacktrace where the stack walk uses it), as the build
# machine has them installed. Each library is the one the compiler links
# (-print-file-name), its package the one dpkg knows it by, and its source
# that package's source: "glibc (= 2.36-9+deb12u14), gcc-12 (= ...)" on
# Debian, the cross tool chains' own sources (cross-toolchain-base,
# gcc-12-cross) in a cross build.
#
# Gives STARTUP_STATIC_BUILT_USING, empty (with a warning) where a library
# comes from no installed package, and for a supervisor that is not static
# or a build machine without dpkg.
set(STARTUP_STATIC_BUILT_USING "")

function(_startup_static_built_using)
  find_program(STARTUP_DPKG_QUERY dpkg-query)
  if(NOT STARTUP_DPKG_QUERY)
    message(STATUS "Static-Built-Using: left out, this machine has no dpkg-query")
    return()
  endif()
  set(libraries libc.a libstdc++.a libgcc.a libgcc_eh.a)
  if(STARTUP_CALL_STACK_LINES)
    list(APPEND libraries libbacktrace.a)
  endif()
  set(sources "")
  foreach(library IN LISTS libraries)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT IS_ABSOLUTE "${path}")
      message(WARNING "Static-Built-Using: left out, ${CMAKE_CXX_COMPILER} does not find ${library}")
      return()
    endif()
    file(REAL_PATH "${path}" path)
    execute_process(COMMAND ${STARTUP_DPKG_QUERY} --search ${path}
                    OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a": the first package.
    if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:, ]+(:[^:, ]+)?)[:,]")
      message(WARNING "Static-Built-Using: left out, no installed package holds ${path}")
      return()
    endif()
    set(package ${CMAKE_MATCH_1})
    execute_process(COMMAND ${STARTUP_DPKG_QUERY} --show "--showformat=\${source:Package} (= \${source:Version})"
                            ${package}
                    OUTPUT_VARIABLE source RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT source MATCHES "^[a-z0-9][a-z0-9.+-]+ \\(= [^ )]+\\)$")
      message(WARNING "Static-Built-Using: left out, dpkg-query gives no source of ${package}: '${source}'")
      return()
    endif()
    list(APPEND sources "${source}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " field)
  set(STARTUP_STATIC_BUILT_USING "${field}" PARENT_SCOPE)
  message(STATUS "Static-Built-Using: ${field}")
endfunction()

if(STARTUP_STATIC)
  _startup_static_built_using()
endif()
