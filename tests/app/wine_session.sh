#!/usr/bin/env bash
# Runs a command whose tests start the Windows build's server under Wine: in a network
# namespace of its own (the server listens on 8181, and Wine's server, which creates a Windows
# program's sockets, must run in the same network as the tests' clients), with one persistent
# wineserver for the whole command instead of one started per server. The command finds Wine's
# loader in TALVORA_SERVER_LAUNCHER. Wine's own output goes to a file beside the prefix: a
# lingering wineserver would keep a pipe open and ctest would wait on it.
#
#   tests/app/wine_session.sh WINEPREFIX command [arguments...]
set -euo pipefail
prefix=$(realpath -m "$1")
shift

if [[ ${TALVORA_WINE_SESSION:-} != 1 ]]; then
  TALVORA_WINE_SESSION=1 exec unshare -n "$0" "$prefix" "$@"
fi
ip link set lo up

wineserver=/usr/lib/wine/wineserver64
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
log=$prefix.log
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all
export TALVORA_SERVER_LAUNCHER=$(dirname "$wineserver")/wine64
# A wineserver left by a run that was killed would still live in that run's network.
"$wineserver" -k >"$log" 2>&1 || true
"$wineserver" -p >>"$log" 2>&1
trap '"$wineserver" -k >>"$log" 2>&1 || true' EXIT
# Wine's own services start with the first program (and the prefix with the first run, which
# takes a while); one program first brings them up alone.
"$TALVORA_SERVER_LAUNCHER" cmd.exe /c exit >>"$log" 2>&1
"$@"
