#!/usr/bin/env bash
# Installs the Debian packages that building and testing the server need, when missing.
# As root it runs apt-get; otherwise it prints the command and fails, so a half-provisioned
# machine stops here with a clear message rather than later with a compiler error.
#
#   tools/deps.sh          what `make run` needs (the example's wabt included)
#   tools/deps.sh --test   also the test suite's: GoogleTest, ip for the browser test's own
#                          network, and the browser test's
#   tools/deps.sh --bench  also the benchmarks' (nginx, wrk, Google Benchmark, ss, ps and curl)
#   tools/deps.sh --fuzz   also the fuzzers' (clang and its runtime)
#   tools/deps.sh --windows  also the Windows cross build's: MinGW-w64 GCC (posix threads),
#                          Wine to run its tests, GoogleTest's sources, ip for the test network
#   tools/deps.sh --macos  also the macOS cross build's: LLVM 14's lipo, archiver and objdump,
#                          npm, then Zig into build-macos/deps and Boost.Context's
#                          assembly into build-deps/boost-asm (tools/macos-deps.sh)
#   tools/deps.sh --arm64  also the arm64 Linux cross build's: Debian's aarch64 GCC, qemu's
#                          user-mode emulator to run its tests, GoogleTest's sources, ip for
#                          the test network, then Boost.Context's assembly into
#                          build-deps/boost-asm (tools/boost-asm.sh)
#   tools/deps.sh --dist   the Windows build's set, dpkg-shlibdeps and curl (which drives the
#                          server while its profile is recorded), for make dist
#   tools/deps.sh --dist-check  also debootstrap, python3 and llvm (its Mach-O tools),
#                          for make dist-check
#
# Each set is what a Debian 12 minbase root lacks for its command, so a fresh machine needs
# only `make` before `make run`.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake ninja-build g++ make libboost-context-dev media-types)
case "${1:-}" in
  "") ;;
  --test) packages+=(libgtest-dev iproute2) ;;
  --bench) packages+=(libbenchmark-dev nginx wrk iproute2 procps curl) ;;
  --fuzz) packages+=(clang libclang-rt-14-dev) ;;
  --windows) packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine googletest iproute2) ;;
  --arm64) packages+=(g++-aarch64-linux-gnu qemu-user-static googletest iproute2 xz-utils) ;;
  --macos)
    packages+=(llvm-14 xz-utils)
    # A node from elsewhere may bring its own npm; Debian's would clash with it.
    command -v npm >/dev/null 2>&1 || packages+=(npm)
    ;;
  --dist | --dist-check)
    packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine googletest iproute2 dpkg-dev
      curl)
    [[ $1 == --dist-check ]] && packages+=(debootstrap python3 llvm)
    ;;
  *) echo "usage: $0 [--test|--bench|--fuzz|--windows|--arm64|--macos|--dist|--dist-check]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "deps: missing Debian packages: ${missing[*]}" >&2
    echo "deps: run as root:" >&2
    echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

case "${1:-}" in
  "" | --windows | --dist | --dist-check) exec "$repo/tools/browser-deps.sh" --demo ;;
  --test) exec "$repo/tools/browser-deps.sh" ;;
  --macos) exec "$repo/tools/macos-deps.sh" ;;
  --arm64) exec "$repo/tools/boost-asm.sh" ;;
esac
