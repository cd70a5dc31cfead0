# Project-wide compiler settings: warnings, line tables, libbacktrace.

# Every build keeps line tables so that Fatal call stacks carry file and line.
add_compile_options(-Wall -Wextra -Werror $<$<NOT:$<CONFIG:Debug>>:-g1>)
# Dates beyond 2038 and files beyond 2 GiB on 32-bit targets too.
add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)

# Optimised builds drop unused code and keep their line tables compressed
# (libbacktrace reads compressed sections), so the static binary stays small.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-ffunction-sections> $<$<NOT:$<CONFIG:Debug>>:-fdata-sections>
                    $<$<NOT:$<CONFIG:Debug>>:-gz>)
add_link_options($<$<NOT:$<CONFIG:Debug>>:-Wl,--gc-sections> $<$<NOT:$<CONFIG:Debug>>:-gz>)


# libbacktrace ships with the GCC runtime: every driver finds the library in
# that runtime's directory, but clang does not search its private include
# directory, so look the header up there when it is not found by default.
include(CheckIncludeFileCXX)
check_include_file_cxx(backtrace.h STARTUP_HAVE_BACKTRACE_H)
if(NOT STARTUP_HAVE_BACKTRACE_H)
  execute_process(COMMAND gcc -print-file-name=include
                  OUTPUT_VARIABLE _gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  find_path(STARTUP_BACKTRACE_INCLUDE backtrace.h
            HINTS "${_gcc_include}" NO_DEFAULT_PATH REQUIRED)
endif()
add_library(startup_backtrace INTERFACE)
target_link_libraries(startup_backtrace INTERFACE backtrace)
if(STARTUP_BACKTRACE_INCLUDE)
  target_include_directories(startup_backtrace SYSTEM INTERFACE "$<BUILD_INTERFACE:${STARTUP_BACKTRACE_INCLUDE}>")
endif()
