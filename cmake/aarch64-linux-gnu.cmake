# Cross-compiles the server for arm64 Linux with Debian's aarch64 GCC, and runs what it builds
# under qemu's user-mode emulator, so ctest and gtest_discover_tests work from an x86-64 machine.
# Boost.Context is its assembly from Boost's sources (tools/deps.sh --arm64 fetches it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TALVORA_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TALVORA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TALVORA_CROSS_TRIPLE}-g++)
set(CMAKE_ASM_COMPILER ${TALVORA_CROSS_TRIPLE}-gcc)

set(CMAKE_FIND_ROOT_PATH /usr/${TALVORA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(TALVORA_BOOST_ASM ${CMAKE_CURRENT_LIST_DIR}/../build-deps/boost-asm CACHE PATH
    "Boost.Context's assembly (tools/deps.sh --arm64)")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TALVORA_BOOST_ASM)

# The emulator is called by name: a machine need not have registered it with binfmt_misc.
# Its -L lets a binary linked against the shared C library find the cross toolchain's loader.
find_program(TALVORA_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(TALVORA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVORA_QEMU_AARCH64} -L ${CMAKE_FIND_ROOT_PATH})
endif()
