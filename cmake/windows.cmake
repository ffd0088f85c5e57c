# The Windows build's layers, included from the top-level CMakeLists.txt when WIN32. Every
# layer builds here and passes its suites under Wine. The event layer lists its sources; the
# others take every source of their folder, with a file ending in _windows.cpp in place of the
# one of the same stem.
if(TALVORA_SANITIZE)
  message(FATAL_ERROR "TALVORA_SANITIZE is for the Linux build; MinGW-w64 has no sanitizers")
endif()

# Every source of src/<folder>, with each foo_windows.cpp in place of its foo.cpp.
function(talvora_windows_sources out folder)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${folder}/*.cpp)
  set(chosen)
  foreach(source IN LISTS all)
    string(REGEX REPLACE "\\.cpp$" "_windows.cpp" windows_variant ${source})
    if(source MATCHES "_windows\\.cpp$" OR NOT EXISTS ${windows_variant})
      list(APPEND chosen ${source})
    endif()
  endforeach()
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

# Windows 10's API, without the parts of <windows.h> that clash with the standard library.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

# The event layer: the I/O completion port loop on worker fibers, its streams, the listener
# (AcceptEx on each loop), and the running stack's bounds.
talvora_layer(net
  src/net/fiber_windows.cpp
  src/net/file_read_windows.cpp
  src/net/listener_windows.cpp
  src/net/loop_windows.cpp
  src/net/process_windows.cpp
  src/net/stack_windows.cpp
  src/net/stream_windows.cpp
  src/net/windows_fiber.cpp)
target_link_libraries(talvora_net PUBLIC ws2_32 mswsock)

# The protocol and the handler API, every source as it is.
talvora_windows_sources(TALVORA_HTTP_SOURCES http)
talvora_layer(http ${TALVORA_HTTP_SOURCES})
target_link_libraries(talvora_http PUBLIC talvora_net)

# The text-template engine; depends on no other layer.
talvora_windows_sources(TALVORA_TMPL_SOURCES tmpl)
talvora_layer(tmpl ${TALVORA_TMPL_SOURCES})

# The file feature: opening with CreateFileW, random boundaries from BCryptGenRandom and the
# registry's content types overlaid on the built-in table.
talvora_windows_sources(TALVORA_FILES_SOURCES files)
talvora_layer(files ${TALVORA_FILES_SOURCES})
target_link_libraries(talvora_files PUBLIC talvora_http bcrypt advapi32)

# The program itself, linked statically (see mingw-w64.cmake): one exe and no DLL beside it.
# Its version resource (Properties > Details) carries the project's version.
enable_language(RC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/version.rc.in
               ${CMAKE_BINARY_DIR}/version.rc @ONLY)
add_executable(talvora-server ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp ${CMAKE_BINARY_DIR}/version.rc)
target_link_libraries(talvora-server PRIVATE talvora_files talvora_tmpl)
set(TALVORA_PACKAGE_SYSTEM windows)
include(${CMAKE_CURRENT_SOURCE_DIR}/packaging/package.cmake)

option(TALVORA_TESTS "Build the test suite (GoogleTest from Debian's googletest sources)" ON)
if(TALVORA_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

# The controls bench/windows.sh measures the exe against under Wine; measuring tools only.
option(TALVORA_BENCH "Build the Wine benchmark's control servers" OFF)
if(TALVORA_BENCH)
  foreach(control wine_thread_server wine_iocp_server)
    add_executable(talvora_${control} ${CMAKE_CURRENT_SOURCE_DIR}/bench/${control}.cpp)
    target_link_libraries(talvora_${control} PRIVATE ws2_32 mswsock)
  endforeach()
endif()
