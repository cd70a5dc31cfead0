# The code layout of the static supervisor: the functions it runs placed
# together, so that a running supervisor pages in little of its binary.
#
# The supervisor is linked with lld and the order file cmake/order/<arch>.txt
# (--symbol-ordering-file), written by cmake/order/regenerate; the linker
# script cmake/order/front.ld puts _init and the ifunc call stubs beside them.
# Names in the order that a build no longer has are skipped without a word, so
# a stale order never breaks the build; it only costs memory.
option(STARTUP_CODE_ORDER "Link the static supervisor with lld in the function order of cmake/order" ON)

function(startup_supervisor_layout target)
  if(NOT STARTUP_STATIC OR NOT STARTUP_CODE_ORDER OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(order ${PROJECT_SOURCE_DIR}/cmake/order/${STARTUP_ARCH}.txt)
  set(front ${PROJECT_SOURCE_DIR}/cmake/order/front.ld)
  if(NOT EXISTS ${order})
    message(STATUS "No function order ${order}: the supervisor is linked as it comes")
    return()
  endif()
  if(NOT STARTUP_LLD)
    message(WARNING "ld.lld not found (Debian: lld): the supervisor is linked without its function order")
    return()
  endif()
  # -O2: lld's best compression of the line tables and merged string tails;
  # without it lld's binary is larger than GNU ld's.
  target_link_options(${target} PRIVATE ${STARTUP_LLD_OPTIONS}
                      LINKER:--symbol-ordering-file=${order} LINKER:--no-warn-symbol-ordering
                      LINKER:-T,${front} LINKER:-O2)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order} ${front})
  message(STATUS "The supervisor is linked with ${STARTUP_LLD} in the order of ${order}")
endfunction()
