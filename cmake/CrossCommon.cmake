# What the cross toolchains share: look for libraries and headers in the
# target's root only, link every program statically, and run programs built
# for the target (the tests) under QEMU's user-mode emulator.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every program is linked statically: the tests run under user-mode
# emulation without the target's shared libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The emulator that runs the tests. A build that tests nothing (the release
# presets) needs none.
macro(startup_cross_emulator)
  find_program(STARTUP_QEMU NAMES ${ARGN})
  if(STARTUP_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${STARTUP_QEMU}")
  endif()
endmacro()
