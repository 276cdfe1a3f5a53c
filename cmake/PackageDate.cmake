# Read by cpack before it builds a package. A package built from a git
# checkout carries the time of the last commit instead of the time of the
# build, so that two builds of one commit give the same bytes. A
# SOURCE_DATE_EPOCH already set is kept.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CPACK_TALLIMER_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE tallimer_commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE tallimer_git_failed
    ERROR_QUIET)
  if(NOT tallimer_git_failed AND tallimer_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${tallimer_commit_time}")
  endif()
endif()
