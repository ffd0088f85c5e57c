# The rule that picks each system's sources (cmake/system_sources.cmake), run over empty files:
#   cmake -DSCRATCH=<folder> -P system_sources_test.cmake
# With -DSYSTEM=<name> it only picks for that system, so a case can watch an unknown one fail.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/system_sources.cmake)

if(DEFINED SYSTEM)
  talvora_pick_sources(ignored ${SYSTEM} a.cpp)
  return()
endif()

if(NOT SCRATCH)
  message(FATAL_ERROR "set SCRATCH to a folder the test may fill")
endif()
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(files
    only_plain.cpp
    all_three.cpp all_three_linux.cpp all_three_posix.cpp
    posix_or_plain.cpp posix_or_plain_posix.cpp
    windows_or_plain.cpp windows_or_plain_windows.cpp
    per_system_linux.cpp per_system_macos.cpp per_system_windows.cpp
    posix_only_posix.cpp
    macos_only_macos.cpp
    linux_or_posix_linux.cpp linux_or_posix_posix.cpp
    windows_text_windows.cpp)
foreach(file IN LISTS files)
  file(TOUCH ${SCRATCH}/${file})
endforeach()

# talvora_sources asks CMAKE_SYSTEM_NAME, which a script has not: each case sets its own.
function(expect system)
  set(CMAKE_SYSTEM_NAME ${system})
  talvora_sources(chosen ${SCRATCH})
  set(want ${ARGN})
  list(TRANSFORM want PREPEND ${SCRATCH}/)
  list(SORT want)
  list(SORT chosen)
  if(NOT chosen STREQUAL want)
    list(TRANSFORM chosen REPLACE "^.*/" "")
    list(TRANSFORM want REPLACE "^.*/" "")
    message(SEND_ERROR "${system}: picked\n  ${chosen}\nwanted\n  ${want}")
  endif()
endfunction()

expect(Linux only_plain.cpp all_three_linux.cpp posix_or_plain_posix.cpp windows_or_plain.cpp
       per_system_linux.cpp posix_only_posix.cpp linux_or_posix_linux.cpp)
expect(Darwin only_plain.cpp all_three_posix.cpp posix_or_plain_posix.cpp windows_or_plain.cpp
       per_system_macos.cpp posix_only_posix.cpp macos_only_macos.cpp linux_or_posix_posix.cpp)
expect(Windows only_plain.cpp all_three.cpp posix_or_plain.cpp windows_or_plain_windows.cpp
       per_system_windows.cpp windows_text_windows.cpp)

# A system not named stops the configure with a message that says which ones are.
execute_process(COMMAND ${CMAKE_COMMAND} -DSYSTEM=FreeBSD -P ${CMAKE_CURRENT_LIST_FILE}
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(result EQUAL 0 OR NOT error MATCHES "not 'FreeBSD'")
  message(SEND_ERROR "FreeBSD was not refused (exit ${result}):\n${error}")
endif()
