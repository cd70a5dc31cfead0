# Project-wide compiler settings: warnings, line tables, the linker.

# Every build keeps line tables so that Fatal call stacks carry file and line.
# Optimised builds leave out the columns: a call stack shows none, and they
# take a fifth of the line tables.
add_compile_options(-Wall -Wextra -Werror $<$<NOT:$<CONFIG:Debug>>:-g1> $<$<NOT:$<CONFIG:Debug>>:-gno-column-info>)

# Source paths in line tables, call stacks and __FILE__ are relative to the
# source tree ("src/startup/log/logger.cpp"), and the build directory
# (the compiler's working directory, which the line tables record) is ".":
# a binary is the same wherever the tree and the build lie. The more
# specific mapping (a build directory inside the tree) comes last, since
# the last matching one wins.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
# Dates beyond 2038 and files beyond 2 GiB on 32-bit targets too.
add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)

# Optimised builds drop unused code and keep their line tables compressed
# (libbacktrace reads compressed sections), so the static binary stays small.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-ffunction-sections> $<$<NOT:$<CONFIG:Debug>>:-fdata-sections>
                    $<$<NOT:$<CONFIG:Debug>>:-gz>)
add_link_options($<$<NOT:$<CONFIG:Debug>>:-Wl,--gc-sections> $<$<NOT:$<CONFIG:Debug>>:-gz>)

# The options that link with lld: -fuse-ld=lld makes the driver look for
# ld.lld among its -B directories and its own programs, and a cross g++ does
# not look in PATH, so the build directory holds a link to it. Empty when
# lld is not there.
find_program(STARTUP_LLD NAMES ld.lld)
set(STARTUP_LLD_OPTIONS "")
if(STARTUP_LLD)
  set(_lld_dir ${CMAKE_BINARY_DIR}/lld)
  file(MAKE_DIRECTORY ${_lld_dir})
  file(CREATE_LINK ${STARTUP_LLD} ${_lld_dir}/ld.lld SYMBOLIC)
  set(STARTUP_LLD_OPTIONS -fuse-ld=lld -B${_lld_dir}/)
endif()

# On 32-bit ARM every program is linked with lld. GNU ld gives the line
# tables of an inline function that several compile units define to every
# one of them (it points their discarded copies at the kept one), and the
# stack walk (libbacktrace, as shipped with GCC 12) then finds no file and
# line for the functions around such a shared range: frames vanish from
# Fatal call stacks. lld leaves the discarded copies out.
if(STARTUP_ARCH STREQUAL "arm")
  if(STARTUP_LLD)
    add_link_options(${STARTUP_LLD_OPTIONS})
  else()
    message(WARNING "ld.lld not found (Debian: lld): call stacks of the ARM build may miss frames")
  endif()
endif()
