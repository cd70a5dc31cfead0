# The symbol table of the static supervisor: its global symbols only, when
# its call stacks take file and line from libbacktrace and the line tables.
#
# Nothing the supervisor does reads its local symbols then: a Fatal call
# stack names files and lines, never functions, and the line tables name
# every function of the package for addr2line and gdb. They take 120 KB of
# the armhf binary, more than half of that ARM's mapping symbols ($a/$t/$d).
# The code is laid out the same with them or without them: only the symbol
# table differs, and the build id that hashes it.
#
# A build whose call stacks name functions from the symbol table
# (STARTUP_CALL_STACKS=OFF, or no libbacktrace) keeps them all, and so does
# one made for cmake/order/regenerate, which names the functions run by
# their symbols: configure it with -DSTARTUP_LOCAL_SYMBOLS=ON.
option(STARTUP_LOCAL_SYMBOLS "Keep the local symbols (static functions, ARM mapping symbols) in the static supervisor" OFF)

function(startup_supervisor_symbols target)
  if(NOT STARTUP_STATIC OR STARTUP_LOCAL_SYMBOLS OR NOT STARTUP_CALL_STACK_LINES OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  target_link_options(${target} PRIVATE LINKER:--discard-all)
endfunction()
