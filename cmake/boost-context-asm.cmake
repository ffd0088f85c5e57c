# Boost.Context for a cross build with no Boost library of its target system to link (macOS,
# arm64 Linux): the build machine's Boost headers (plain C++, the same on every system) and
# the three context-switch routines assembled from Boost's own sources of the same release,
# which the toolchain file's TALVORA_BOOST_ASM names the folder of (tools/boost-asm.sh fills
# it). The server gives fibers stacks of its own, so nothing else of the library is needed.
enable_language(ASM)

find_path(TALVORA_BOOST_HEADERS boost/context/fiber.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)
# A folder holding only boost/, so the build machine's other headers beside it stay out of reach.
set(boost_include ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_include})
file(CREATE_LINK ${TALVORA_BOOST_HEADERS}/boost ${boost_include}/boost SYMBOLIC)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm64|aarch64)$")
  set(boost_abi arm64_aapcs)
else()
  set(boost_abi x86_64_sysv)
endif()
if(APPLE)
  set(boost_format macho)
else()
  set(boost_format elf)
endif()
set(boost_asm)
foreach(routine jump make ontop)
  set(source ${TALVORA_BOOST_ASM}/${routine}_${boost_abi}_${boost_format}_gas.S)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "no ${source}: run tools/deps.sh first (--macos or --arm64)")
  endif()
  list(APPEND boost_asm ${source})
endforeach()

add_library(talvora_boost_context STATIC ${boost_asm})
target_include_directories(talvora_boost_context SYSTEM PUBLIC ${boost_include})
add_library(Boost::context ALIAS talvora_boost_context)
