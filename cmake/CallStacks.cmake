# How call stacks are made: with file and line through libbacktrace, or with
# function names only through the unwinder and the program's symbol table.
#
#   STARTUP_CALL_STACKS=AUTO  libbacktrace when it is found (the default)
#   STARTUP_CALL_STACKS=ON    libbacktrace, and configuring fails without it
#   STARTUP_CALL_STACKS=OFF   never libbacktrace; it is not even looked for
#
# Gives:
#   STARTUP_CALL_STACK_LINES  TRUE when call stacks carry file and line
#   startup_backtrace         the interface target of what the stack walk
#                             links (exported as startup::backtrace)
#   STARTUP_CALL_STACK_LIBS   the same as link flags, for a pkg-config file:
#                             "-lbacktrace", or "-ldl" (for dladdr)
set(STARTUP_CALL_STACKS AUTO CACHE STRING
    "Call stacks with file and line through libbacktrace: AUTO (when found), ON (required) or OFF (function names only)")
set_property(CACHE STARTUP_CALL_STACKS PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${STARTUP_CALL_STACKS}" _call_stacks)
if(NOT _call_stacks MATCHES "^(AUTO|ON|OFF)$")
  message(FATAL_ERROR "STARTUP_CALL_STACKS is \"${STARTUP_CALL_STACKS}\"; it must be AUTO, ON or OFF")
endif()

# libbacktrace ships with the GCC runtime (Debian's GCC has it): every driver
# finds the library in that runtime's directory, but clang does not search
# its private include directory, so the header is looked up there when it is
# not found by default. Sets _backtrace_missing to why it cannot be used.
function(_startup_find_libbacktrace)
  include(CheckIncludeFileCXX)
  include(CheckCXXSourceCompiles)
  check_include_file_cxx(backtrace.h STARTUP_HAVE_BACKTRACE_H)
  if(NOT STARTUP_HAVE_BACKTRACE_H)
    execute_process(COMMAND gcc -print-file-name=include
                    OUTPUT_VARIABLE _gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    find_path(STARTUP_BACKTRACE_INCLUDE backtrace.h HINTS "${_gcc_include}" NO_DEFAULT_PATH)
    if(NOT STARTUP_BACKTRACE_INCLUDE)
      set(_backtrace_missing "backtrace.h was not found" PARENT_SCOPE)
      return()
    endif()
    set(CMAKE_REQUIRED_INCLUDES "${STARTUP_BACKTRACE_INCLUDE}")
  endif()
  set(CMAKE_REQUIRED_LIBRARIES backtrace)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
#include <backtrace.h>
int main() { return backtrace_create_state(nullptr, 1, nullptr, nullptr) == nullptr; }
]] STARTUP_HAVE_LIBBACKTRACE)
  if(NOT STARTUP_HAVE_LIBBACKTRACE)
    set(_backtrace_missing "backtrace.h was found, but a program using it does not link with -lbacktrace" PARENT_SCOPE)
  endif()
endfunction()

set(_backtrace_missing "")
if(NOT _call_stacks STREQUAL "OFF")
  _startup_find_libbacktrace()
endif()

add_library(startup_backtrace INTERFACE)
if(_call_stacks STREQUAL "OFF")
  set(STARTUP_CALL_STACK_LINES FALSE)
  message(STATUS "Call stacks: function names only (STARTUP_CALL_STACKS=OFF, libbacktrace not used)")
elseif(_backtrace_missing STREQUAL "")
  set(STARTUP_CALL_STACK_LINES TRUE)
  message(STATUS "Call stacks: file and line, through libbacktrace (STARTUP_CALL_STACKS=${_call_stacks})")
elseif(_call_stacks STREQUAL "ON")
  message(FATAL_ERROR
          "STARTUP_CALL_STACKS=ON needs libbacktrace (backtrace.h and libbacktrace.a, which Debian's GCC "
          "runtime ships), but ${_backtrace_missing}. Configure with -DSTARTUP_CALL_STACKS=AUTO or OFF "
          "to build call stacks that name functions only.")
else()
  set(STARTUP_CALL_STACK_LINES FALSE)
  message(STATUS "Call stacks: function names only (STARTUP_CALL_STACKS=AUTO: ${_backtrace_missing})")
endif()

if(STARTUP_CALL_STACK_LINES)
  target_link_libraries(startup_backtrace INTERFACE backtrace)
  if(STARTUP_BACKTRACE_INCLUDE AND NOT STARTUP_HAVE_BACKTRACE_H)
    target_include_directories(startup_backtrace SYSTEM INTERFACE "$<BUILD_INTERFACE:${STARTUP_BACKTRACE_INCLUDE}>")
  endif()
  set(STARTUP_CALL_STACK_LIBS "-lbacktrace")
else()
  # dladdr names the code of shared libraries; C libraries before glibc 2.34
  # keep it in libdl.
  target_link_libraries(startup_backtrace INTERFACE ${CMAKE_DL_LIBS})
  list(TRANSFORM CMAKE_DL_LIBS PREPEND "-l" OUTPUT_VARIABLE STARTUP_CALL_STACK_LIBS)
  list(JOIN STARTUP_CALL_STACK_LIBS " " STARTUP_CALL_STACK_LIBS)
endif()
