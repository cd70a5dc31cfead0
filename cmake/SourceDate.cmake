# STARTUP_SOURCE_DATE_EPOCH: the one time every date in the packages comes
# from (file and archive dates, the Debian changelog), so that two builds of
# one commit make the same bytes. SOURCE_DATE_EPOCH in the environment wins;
# otherwise the time of the last commit, read when the tree is configured;
# outside a Git checkout, the modification time of CMakeLists.txt.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(STARTUP_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE STARTUP_SOURCE_DATE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed
                  ERROR_QUIET)
  if(git_failed OR NOT STARTUP_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt STARTUP_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
