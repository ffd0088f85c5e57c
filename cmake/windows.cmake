# The Windows build's flags, definitions and system libraries, included from the top-level
# CMakeLists.txt before it declares the layers.
if(TALVORA_SANITIZE)
  message(FATAL_ERROR "TALVORA_SANITIZE is for the Linux build; MinGW-w64 has no sanitizers")
endif()

# Windows 10's API, without the parts of <windows.h> that clash with the standard library.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

# The event layer's Winsock with AcceptEx and TransmitFile; the files layer's random boundaries
# from BCryptGenRandom and the registry's content types.
set(TALVORA_NET_SYSTEM_LIBRARIES ws2_32 mswsock)
set(TALVORA_FILES_SYSTEM_LIBRARIES bcrypt advapi32)
