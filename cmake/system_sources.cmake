# The systems the server is built for, and which of a folder's sources each one compiles. The
# main build and its test (tests/cmake/system_sources_test.cmake) include this file; the fuzz
# build runs it as a script (at the end).
#
# A source's name says which systems it serves:
#   stem_linux.cpp, stem_macos.cpp, stem_windows.cpp  that system alone
#   stem_posix.cpp                                    Linux and macOS
#   stem.cpp                                          every system without a more specific file
#                                                     of the same stem
# For each stem the most specific file the system takes wins: its own over _posix over the
# plain name. Another system's variant is left out.

# The suffixes `system` (a CMAKE_SYSTEM_NAME) takes, most specific first. Any system not
# named here stops the configure: its sources would otherwise be guessed.
function(talvora_system_suffixes out system)
  if(system STREQUAL "Linux")
    set(suffixes linux posix)
  elseif(system STREQUAL "Darwin")
    set(suffixes macos posix)
  elseif(system STREQUAL "Windows")
    set(suffixes windows)
  else()
    message(FATAL_ERROR "talvora-server builds for Linux, Darwin (macOS) and Windows, not "
                        "'${system}'. A new system is named in cmake/system_sources.cmake with "
                        "its suffixes and poller, and its own _<system> sources.")
  endif()
  set(${out} ${suffixes} PARENT_SCOPE)
endfunction()

# Of `files` (paths), those `system` compiles, in the order given.
function(talvora_pick_sources out system)
  talvora_system_suffixes(suffixes ${system})
  list(LENGTH suffixes plain_rank)
  set(stems)
  foreach(file IN LISTS ARGN)
    get_filename_component(name ${file} NAME_WE)
    if(name MATCHES "^(.+)_(linux|macos|windows|posix)$")
      set(stem ${CMAKE_MATCH_1})
      list(FIND suffixes ${CMAKE_MATCH_2} rank)
      if(rank EQUAL -1)
        continue()  # another system's
      endif()
    else()
      set(stem ${name})
      set(rank ${plain_rank})
    endif()
    if(NOT DEFINED best_rank_${stem})
      list(APPEND stems ${stem})
    elseif(NOT rank LESS best_rank_${stem})
      continue()
    endif()
    set(best_rank_${stem} ${rank})
    set(best_file_${stem} ${file})
  endforeach()
  set(chosen)
  foreach(file IN LISTS ARGN)
    foreach(stem IN LISTS stems)
      if(file STREQUAL best_file_${stem})
        list(APPEND chosen ${file})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

# The .cpp files of `folder` the system being built for compiles.
function(talvora_sources out folder)
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB all ${folder}/*.cpp)  # a script has no configure to repeat
  else()
    file(GLOB all CONFIGURE_DEPENDS ${folder}/*.cpp)
  endif()
  talvora_pick_sources(chosen ${CMAKE_SYSTEM_NAME} ${all})
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

# The readiness backend of the POSIX loop (src/net/poller/<name>.cpp), by what the system
# offers: epoll where it has it (Linux), kqueue elsewhere (macOS and the BSDs). Windows has
# its own completion loop and no poller.
function(talvora_default_poller out)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  include(CheckIncludeFileCXX)
  check_include_file_cxx(sys/epoll.h TALVORA_HAVE_EPOLL)
  check_include_file_cxx(sys/event.h TALVORA_HAVE_KQUEUE)
  if(TALVORA_HAVE_EPOLL)
    set(${out} epoll PARENT_SCOPE)
  elseif(TALVORA_HAVE_KQUEUE)
    set(${out} kqueue PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${CMAKE_SYSTEM_NAME} offers neither epoll nor kqueue")
  endif()
endfunction()

# Run as a script, lists the sources SYSTEM compiles from each of FOLDERS, one a line, for a
# build that is not CMake's (fuzz/run.sh):
#   cmake -DSYSTEM=Linux "-DFOLDERS=src/http;src/net" -P cmake/system_sources.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(listed)
  foreach(folder IN LISTS FOLDERS)
    file(GLOB all ${folder}/*.cpp)
    talvora_pick_sources(chosen ${SYSTEM} ${all})
    list(APPEND listed ${chosen})
  endforeach()
  list(JOIN listed "\n" text)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${text}")
endif()
