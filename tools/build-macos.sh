#!/usr/bin/env bash
# Cross-builds the macOS server: one build tree per architecture through cmake/zig-macos.cmake,
# then both slices joined into one universal binary, build-macos/talvora-server. Zig keeps the
# libc++ it builds for each target in its cache inside the build tree, so only the first build
# after `make clean` pays for it.
#
#   tools/build-macos.sh [JOBS]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$repo/build-macos
jobs=${1:-$(nproc)}
export ZIG_GLOBAL_CACHE_DIR=$out/deps/zig-cache

slices=()
for arch in x86_64 arm64; do
  cmake -S "$repo" -B "$out/$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORA_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/zig-macos.cmake" -DTALVORA_MACOS_ARCH="$arch" \
    -DTALVORA_MACOS_DEPS="$out/deps" >/dev/null
  cmake --build "$out/$arch" -j "$jobs" --target talvora-server
  slices+=("$out/$arch/talvora-server")
done
llvm-lipo-14 -create "${slices[@]}" -output "$out/talvora-server"
echo "build-macos: $out/talvora-server ($(llvm-lipo-14 -archs "$out/talvora-server" | xargs))"
