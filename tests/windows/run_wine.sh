#!/usr/bin/env bash
# Runs the Windows build's suites under Wine: ctest in a network namespace of its own (the
# servers listen on 8181), with one persistent wineserver for the whole run instead of one
# started per test, which is several times faster. Wine's own output goes to a file: a
# lingering wineserver would keep a pipe open and ctest would wait on it.
#
#   tests/windows/run_wine.sh [build-dir] [ctest arguments...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$repo/build-windows}")
shift || true

if [[ ${TALVORA_OWN_NETWORK:-} != 1 ]]; then
  TALVORA_OWN_NETWORK=1 exec unshare -n "$0" "$build" "$@"
fi
ip link set lo up

wineserver=/usr/lib/wine/wineserver64
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
export WINEPREFIX=$build/wine WINEDEBUG=-all
# The suites list their tests when ctest starts, so on a fresh build no Wine program has made
# the prefix yet; the server needs its folder, the first program below fills it.
mkdir -p "$WINEPREFIX"
"$wineserver" -p >"$build/wineserver.log" 2>&1
trap '"$wineserver" -k >>"$build/wineserver.log" 2>&1 || true' EXIT
# Wine's own services start with the first program; started by several tests at once, one of
# them at times never exits. One program first brings them up alone.
"$(dirname "$wineserver")/wine64" cmd.exe /c exit >>"$build/wineserver.log" 2>&1

jobs=$(nproc)
((jobs > 8)) && jobs=8
# Under load Wine at times fails to start a program at all, and its test ends at once with no
# output. A failed test is run once more, alone; one that fails again fails the run.
if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"; then
  echo "run_wine.sh: running the failed tests once more, one at a time" >&2
  ctest --test-dir "$build" --output-on-failure --rerun-failed "$@"
fi
