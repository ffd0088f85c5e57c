# The Windows build's layers, included from the top-level CMakeLists.txt when WIN32. Each
# layer takes the sources its folder names for Windows (talvora_sources).
if(TALVORA_SANITIZE)
  message(FATAL_ERROR "TALVORA_SANITIZE is for the Linux build; MinGW-w64 has no sanitizers")
endif()

# Windows 10's API, without the parts of <windows.h> that clash with the standard library.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

# The event layer: the I/O completion port loop on worker fibers, its streams, the listener
# (AcceptEx on each loop), and the running stack's bounds.
talvora_sources(TALVORA_NET_SOURCES net)
talvora_layer(net ${TALVORA_NET_SOURCES})
target_link_libraries(talvora_net PUBLIC ws2_32 mswsock)

# The protocol and the handler API, every source as it is.
talvora_sources(TALVORA_HTTP_SOURCES http)
talvora_layer(http ${TALVORA_HTTP_SOURCES})
target_link_libraries(talvora_http PUBLIC talvora_net)

# The text-template engine; depends on no other layer.
talvora_sources(TALVORA_TMPL_SOURCES tmpl)
talvora_layer(tmpl ${TALVORA_TMPL_SOURCES})

# The file feature: opening with CreateFileW, random boundaries from BCryptGenRandom and the
# registry's content types overlaid on the built-in table.
talvora_sources(TALVORA_FILES_SOURCES files)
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
