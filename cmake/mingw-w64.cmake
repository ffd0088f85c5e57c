# Cross-compiles talvora-server.exe for 64-bit Windows with Debian's MinGW-w64 GCC (the posix
# thread model, which std::thread needs), and runs what it builds under Wine, so ctest and
# gtest_discover_tests work from Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALVORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALVORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVORA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TALVORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to copy: the C and C++ runtimes and winpthreads are linked in, so no DLL has to lie
# beside the exe. No link time in its header, so one commit links to the same bytes twice.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# Debian keeps the 64-bit loader in Wine's library folder, off PATH.
find_program(TALVORA_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine
             NO_DEFAULT_PATH)
if(NOT TALVORA_WINE64)
  find_program(TALVORA_WINE64 NAMES wine64 wine)
endif()
# A prefix of the build's own, so tests never touch the user's ~/.wine; Wine's chatter and its
# offer to install Mono or Gecko are switched off.
if(TALVORA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${TALVORA_WINE64})
endif()
