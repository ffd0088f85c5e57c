#!/usr/bin/env bash
# Builds the release packages into dist/: the Linux tarballs and Debian packages (x86-64 and
# arm64), the Windows zip and, when build-macos/talvora-server exists (make macos), the macOS
# tarball; then SHA256SUMS. Each system's package comes from a build folder of its own under
# build-dist/, configured for handing out (Linux binaries fully static, no tests), and CPack
# packs it with every entry dated at the commit's time, so one commit gives the same bytes
# twice.
#
#   tools/dist.sh            all packages
#   tools/dist.sh macos      only the macOS one (needs build-macos/talvora-server)
#   tools/dist.sh arm64      only the arm64 Linux ones
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
jobs=${JOBS:-$(nproc)}

if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
  echo "dist: not a git checkout; the packages take their file times from the commit" >&2
  exit 1
fi
# Zip entries hold local time.
export SOURCE_DATE_EPOCH TZ=UTC

configure_and_pack() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORA_TESTS=OFF "$@"
  cmake --build "$dir" -j "$jobs" --target talvora-server demo_wasm
  rm -rf "$dir/packages"
  (cd "$dir" && cpack)
}

# Optimised from a profile of the server at work (tools/profile.sh), recorded in the same folder.
pack_linux() {
  JOBS=$jobs bash tools/profile.sh build-dist/linux -DTALVORA_STATIC_BINARY=ON
  configure_and_pack build-dist/linux -DTALVORA_STATIC_BINARY=ON
}
# Cross-compiled for arm64 and linked fully static like the x86-64 binary, without the profile
# step: its profile would be recorded under the emulator, and there is no arm64 machine here to
# measure what it gains.
pack_linux_arm64() {
  configure_and_pack build-dist/linux-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DTALVORA_STATIC_BINARY=ON
}
pack_windows() {
  configure_and_pack build-dist/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
}
# The universal binary is built elsewhere (make macos); this only packs it.
pack_macos() {
  local dir=build-dist/macos
  cmake -S packaging/macos -B "$dir" -DTALVORA_PACKAGE_BINARY="$repo/build-macos/talvora-server"
  rm -rf "$dir/packages"
  (cd "$dir" && cpack)
}

collect() {
  mkdir -p dist
  rm -f dist/SHA256SUMS
  cp build-dist/*/packages/*.{tar.gz,deb,zip} dist/ 2>/dev/null || true
  (cd dist && sha256sum -- *.tar.gz *.deb *.zip 2>/dev/null >SHA256SUMS || true)
  cat dist/SHA256SUMS
}

case "${1:-all}" in
  all)
    rm -rf dist
    pack_linux
    pack_linux_arm64
    pack_windows
    if [[ -x build-macos/talvora-server ]]; then
      pack_macos
    else
      rm -rf build-dist/macos
      echo "dist: no build-macos/talvora-server (make macos builds it): no macOS package"
    fi
    ;;
  macos) pack_macos ;;
  arm64) pack_linux_arm64 ;;
  *) echo "usage: $0 [macos|arm64]" >&2; exit 2 ;;
esac
collect
