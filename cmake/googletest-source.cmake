# GoogleTest built from Debian's sources with the build's own compiler, for a cross build:
# Debian ships no MinGW build of it, and an arm64 one only through a foreign architecture.
# Gives the targets GTest::gtest and GTest::gtest_main, as find_package(GTest) does.
set(TALVORA_GTEST_SOURCE /usr/src/googletest/googletest
    CACHE PATH "GoogleTest's source folder (Debian's googletest package)")
if(NOT EXISTS ${TALVORA_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${TALVORA_GTEST_SOURCE}: tools/deps.sh "
                      "--windows or --arm64 installs them (Debian googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TALVORA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its sources are not ours to keep free of warnings.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
