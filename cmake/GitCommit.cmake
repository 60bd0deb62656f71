# BALLPLATE_COMMIT: the commit the build is configured from, "1a2b3c4", with
# "-dirty" when tracked files differ from it; empty when the source is not the
# top of a git checkout or git is missing. --version shows it.
#
# A commit or checkout touches HEAD's reflog, which makes the next build
# configure again, so that the commit stays current; a change to a file does
# not (run cmake again, as scripts/build.sh does, to have "-dirty" right).
set(BALLPLATE_COMMIT "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE _top OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _status ERROR_QUIET)
  if(_status EQUAL 0)
    file(REAL_PATH "${_top}" _top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" _source)
  endif()
  if(_status EQUAL 0 AND _top STREQUAL _source)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" describe --always --abbrev=7 --dirty --exclude=*
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE BALLPLATE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _status ERROR_QUIET)
    if(NOT _status EQUAL 0 OR NOT BALLPLATE_COMMIT MATCHES "^[0-9a-f]+(-dirty)?$")
      set(BALLPLATE_COMMIT "")
    endif()
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE _git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(_file HEAD logs/HEAD)
      if(_git_dir AND EXISTS "${_git_dir}/${_file}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
                     CMAKE_CONFIGURE_DEPENDS "${_git_dir}/${_file}")
      endif()
    endforeach()
  endif()
endif()
if(BALLPLATE_COMMIT)
  message(STATUS "Commit: ${BALLPLATE_COMMIT}")
else()
  message(STATUS "Commit: none (not a git checkout)")
endif()
