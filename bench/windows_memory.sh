#!/usr/bin/env bash
# The exe's resident memory under Wine around a burst: COUNT connections opened, then one
# request on each at once (each parks its own fiber in an overlapped send), then all closed.
# Printed for two pages: the benchmark's page, and one nesting 2,000 template calls (a few MiB
# of stack per request). Idle, the peak, and the memory once the connections have closed, after
# each of two bursts (a high-water mark shows as the same figure twice).
#
#   bash bench/windows_memory.sh [EXE] [COUNT]
#
# EXE defaults to build-windows/talvora-server.exe (make windows), COUNT to 2500.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "${1:-$repo/build-windows/talvora-server.exe}")
count=${2:-2500}

if [[ ${TALVORA_WINMEM_NETWORK:-} != 1 ]]; then
  [[ -f $exe ]] || {
    echo "windows_memory.sh: no $exe (make windows)" >&2
    exit 1
  }
  TALVORA_WINMEM_NETWORK=1 exec unshare -n "$0" "$exe" "$count"
fi
ip link set lo up

wineserver=/usr/lib/wine/wineserver64
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
wine=$(dirname "$wineserver")/wine64
[[ -x $wine ]] || wine=$(command -v wine)
work=$(mktemp -d "${TMPDIR:-/tmp}/talvora-winmem.XXXXXX")
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
server=""
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX" "$work/fixture/templates" "$work/deep/templates"
"$wineserver" -p
"$wine" cmd.exe /c exit >/dev/null 2>&1
cp "$repo/bench/fixture/Talvora.html" "$work/fixture/templates/Talvora.html"
# "a" calls itself on its argument less one letter, so 2,000 letters nest 2,000 calls.
letters=$(head -c 2000 /dev/zero | tr '\0' x)
{
  printf '<!DOCTYPE html><html><body>'
  printf '{{define "a"}}{{if .}}{{template "a" (slice . 1)}}{{end}}{{end}}'
  printf '{{template "a" "%s"}}<p>deep</p></body></html>\n' "$letters"
} >"$work/deep/templates/Talvora.html"

resident() { awk '/^VmRSS/ { printf "%d MB", $2 / 1024 }' "/proc/$1/status"; }
peak() { awk '/^VmHWM/ { printf "%d MB", $2 / 1024 }' "/proc/$1/status"; }

for page in fixture deep; do
  (cd "$work/$page" && exec "$wine" "$exe" >"$work/server.log" 2>&1) &
  server=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null http://127.0.0.1:8181/ && break
    sleep 0.3
  done
  # Wine's loader execs the program; its process is the one named after the exe.
  pid=$(pgrep -n -f "$(basename "$exe")")
  sleep 2
  line="$page page: idle $(resident "$pid")"
  for round in 1 2; do
    python3 "$repo/bench/burst_client.py" 8181 "$count" / >/dev/null
    sleep 3
    line+=", after burst $round $(resident "$pid")"
  done
  echo "$line (peak $(peak "$pid"))"
  kill "$pid" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
done
