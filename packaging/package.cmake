# What a release package holds, and how CPack names and builds it. Included once the server's
# target exists (Linux, Windows), or by packaging/macos for a binary built elsewhere. The
# caller sets TALVORA_PACKAGE_SYSTEM (linux, windows or macos) and either has a talvora-server
# target or sets TALVORA_PACKAGE_BINARY to the file to pack.
#
# Two components: "archive" is the unpack-and-run layout (binary, README.txt, LICENSE.txt,
# NOTICES.txt, example/templates), "deb" the Debian layout under /usr. make dist runs cpack
# with SOURCE_DATE_EPOCH set from the commit, which CPack gives every entry it writes, so the
# same commit packs to the same bytes.
set(TALVORA_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(TALVORA_PACKAGING_ROOT ${TALVORA_PACKAGING_DIR} DIRECTORY)
set(TALVORA_EXAMPLE_DIR ${TALVORA_PACKAGING_ROOT}/examples/demo/templates)
set(TALVORA_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-texts)

# What each system's binary links in statically, whose terms travel with it.
set(TALVORA_NOTICES_linux boost-context gcc-runtime glibc)
set(TALVORA_NOTICES_windows gcc-mingw-w64-runtime mingw-w64)
set(TALVORA_NOTICES_macos boost-context libcxx)
set(TALVORA_PLATFORM_linux linux-x86_64)
set(TALVORA_PLATFORM_windows windows-x86_64)
set(TALVORA_PLATFORM_macos macos-universal)
# The arm64 Linux build (cmake/aarch64-linux-gnu.cmake) goes by Debian's name for the machine.
set(TALVORA_DEBIAN_ARCHITECTURE amd64)
if(TALVORA_PACKAGE_SYSTEM STREQUAL "linux" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(TALVORA_PLATFORM_linux linux-arm64)
  set(TALVORA_DEBIAN_ARCHITECTURE arm64)
endif()

# Windows' Notepad and its users expect CR LF.
function(talvora_write_package_text path text)
  if(TALVORA_PACKAGE_SYSTEM STREQUAL "windows")
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  file(WRITE ${path} "${text}")
endfunction()

function(talvora_package_texts)
  set(system ${TALVORA_PACKAGE_SYSTEM})
  set(TALVORA_VERSION ${PROJECT_VERSION})
  set(TALVORA_PLATFORM ${TALVORA_PLATFORM_${system}})
  file(READ ${TALVORA_PACKAGING_DIR}/readme/start-${system}.txt start)
  string(CONFIGURE "${start}" TALVORA_README_START @ONLY)
  file(READ ${TALVORA_PACKAGING_DIR}/readme/README.txt.in readme)
  string(CONFIGURE "${readme}" readme @ONLY)
  talvora_write_package_text(${TALVORA_PACKAGE_STAGE}/README.txt "${readme}")

  file(READ ${TALVORA_PACKAGING_ROOT}/LICENSE license)
  talvora_write_package_text(${TALVORA_PACKAGE_STAGE}/LICENSE.txt "${license}")

  set(notices "talvora-server ${PROJECT_VERSION} is under the MIT licence (LICENSE.txt). The\n")
  string(APPEND notices "binary in this package also holds the following libraries, each under\n")
  string(APPEND notices "its own terms.\n")
  foreach(part IN LISTS TALVORA_NOTICES_${system})
    file(READ ${TALVORA_PACKAGING_DIR}/notices/${part}.txt text)
    string(APPEND notices "\n==========================================================\n\n")
    string(APPEND notices "${text}")
  endforeach()
  talvora_write_package_text(${TALVORA_PACKAGE_STAGE}/NOTICES.txt "${notices}")
  # Debian keeps a package's terms in one file of this name.
  file(WRITE ${TALVORA_PACKAGE_STAGE}/copyright "${license}\n${notices}")
endfunction()
talvora_package_texts()

set(TALVORA_EXAMPLE_FILES
  Talvora.apple-touch-icon.png Talvora.audio.position.worklet.js Talvora.audio.worklet.js
  Talvora.html Talvora.icon.png Talvora.js Talvora.pck Talvora.png Talvora.wasm)
list(TRANSFORM TALVORA_EXAMPLE_FILES PREPEND ${TALVORA_EXAMPLE_DIR}/)

# The unpack-and-run layout.
if(TALVORA_PACKAGE_BINARY)
  install(PROGRAMS ${TALVORA_PACKAGE_BINARY} DESTINATION . RENAME talvora-server COMPONENT archive
          EXCLUDE_FROM_ALL)
else()
  install(TARGETS talvora-server RUNTIME DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
endif()
install(FILES ${TALVORA_PACKAGE_STAGE}/README.txt ${TALVORA_PACKAGE_STAGE}/LICENSE.txt
              ${TALVORA_PACKAGE_STAGE}/NOTICES.txt
        DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
install(FILES ${TALVORA_EXAMPLE_FILES} DESTINATION example/templates COMPONENT archive
        EXCLUDE_FROM_ALL)

# The Debian layout: the program on PATH, the rest as its documentation.
set(TALVORA_DEB_DOC share/doc/talvora-server)
if(TALVORA_PACKAGE_SYSTEM STREQUAL "linux")
  install(TARGETS talvora-server RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${TALVORA_PACKAGE_STAGE}/README.txt ${TALVORA_PACKAGE_STAGE}/copyright
          DESTINATION ${TALVORA_DEB_DOC} COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${TALVORA_EXAMPLE_FILES} DESTINATION ${TALVORA_DEB_DOC}/example/templates
          COMPONENT deb EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME talvora-server)
set(CPACK_PACKAGE_VENDOR "talvora-server developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local web server for playing a game's browser build")
set(CPACK_PACKAGE_FILE_NAME
    talvora-server-${PROJECT_VERSION}-${TALVORA_PLATFORM_${TALVORA_PACKAGE_SYSTEM}})
set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
# The macOS binary comes signed (arm64 must be), and stripping would break the signature.
if(NOT TALVORA_PACKAGE_SYSTEM STREQUAL "macos")
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# Picks each generator's component (archive or deb).
set(CPACK_PROJECT_CONFIG_FILE ${TALVORA_PACKAGING_DIR}/generator_components.cmake)
if(TALVORA_PACKAGE_SYSTEM STREQUAL "linux")
  set(CPACK_GENERATOR TGZ DEB)
elseif(TALVORA_PACKAGE_SYSTEM STREQUAL "windows")
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME talvora-server)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TALVORA_DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "talvora-server developers <talvora-server@invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# dpkg-shlibdeps reads the binary's shared libraries: the static one handed out has none, so
# the package depends on nothing and installs on any Debian (a dynamic build would get libc6).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without it the built-in content types serve alone, which covers a game build.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS media-types)
# CPack puts the summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Serves the build's files from the templates folder of the directory it is started in, on
port 8181, with the right content types, streaming WebAssembly, conditional requests and
byte ranges, and renders the page templates/Talvora.html through its template engine on
every request. An example build is in /usr/share/doc/talvora-server/example.")

include(CPack)
