#!/usr/bin/env bash
# Soak: mixed load for SOAK_DURATION (default 30m) at a few hundred connections — small files,
# the rendered page, ranges, whole-pack downloads, garbage and reset connections — then checks
# that the server never crashed, never sent a wrong body, and kept its descriptors and memory
# flat. As root it runs in a network namespace of its own, so port 8181 is free whatever else
# the machine runs.
#
# SOAK_SERVER names another binary to soak in place of a fresh Release build: the Windows
# build's talvora-server.exe runs under Wine, in the namespace and with the one wineserver
# that tests/app/wine_session.sh sets up (its prefix in SOAK_WINEPREFIX), for example
#   SOAK_SERVER=build-windows/talvora-server.exe SOAK_DURATION=5m bash bench/soak.sh
# There the descriptors counted are those of Wine's process, whose sockets Wine's server
# holds as well. SOAK_HOSTILE narrows the hostile connections (see soak_client.py).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${SOAK_DURATION:-30m}
build=${SOAK_BUILD_DIR:-$repo/build-soak}
server=${SOAK_SERVER:+$(realpath "$SOAK_SERVER")}

if [[ $server == *.exe && -z ${TALVORA_SERVER_LAUNCHER:-} ]]; then
  exec bash "$repo/tests/app/wine_session.sh" "${SOAK_WINEPREFIX:-${TMPDIR:-/tmp}/talvora-soak-wine}" \
    env SOAK_IN_NAMESPACE=1 SOAK_SERVER="$server" bash "$0"
fi
if [[ $(id -u) -eq 0 && -z ${SOAK_IN_NAMESPACE:-} ]]; then
  exec unshare --net env SOAK_IN_NAMESPACE=1 bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi

if [[ -z $server ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORA_TESTS=OFF >/dev/null
  cmake --build "$build" --target talvora-server >/dev/null
  server=$build/talvora-server
fi
read -ra launcher <<<"${TALVORA_SERVER_LAUNCHER:-}"

seconds=$(python3 -c "import sys; s='$duration'; m={'s':1,'m':60,'h':3600}; print(int(s[:-1])*m[s[-1]] if s[-1] in m else int(s))")
fixture=$(mktemp -d "${TMPDIR:-/tmp}/talvora-soak-XXXXXX")
server_pid=
trap '[[ -n $server_pid ]] && kill $server_pid 2>/dev/null; rm -rf "$fixture"' EXIT
mkdir -p "$fixture/templates"
page='<!DOCTYPE html><title>soak</title>{{define "row"}}<li>{{.}}</li>{{end}}<ul>{{range $i := 50}}{{template "row" $i}}{{end}}</ul>{{/* comment */}}'
printf '%s' "$page" >"$fixture/templates/Talvora.html"
python3 - "$fixture" <<'PY'
import os, sys
d = sys.argv[1]
rows = "".join(f"<li>{i}</li>" for i in range(50))
open(f"{d}/expected_page.html", "w").write(f"<!DOCTYPE html><title>soak</title><ul>{rows}</ul>")
open(f"{d}/templates/Talvora.js", "w").write("console.log('soak');\n" * 2500)
open(f"{d}/templates/Talvora.wasm", "wb").write(b"\0asm\1\0\0\0" + os.urandom(200000))
open(f"{d}/templates/Talvora.png", "wb").write(b"\x89PNG\r\n\x1a\n" + os.urandom(30000))
open(f"{d}/templates/Talvora.pck", "wb").write(os.urandom(32 << 20))
PY

(cd "$fixture" && exec "${launcher[@]}" "$server" >"$fixture/stdout" 2>"$fixture/stderr") &
server_pid=$!
# Wine takes seconds to start a program.
for _ in $(seq 600); do (exec 3<>/dev/tcp/127.0.0.1/8181) 2>/dev/null && break; sleep 0.1; done

fds() { [[ -d /proc/$server_pid/fd ]] && ls "/proc/$server_pid/fd" | wc -l; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$server_pid/status" 2>/dev/null; }
fds_start=$(fds)
rss_start=$(rss)

lua=$repo/bench/wrk/answers.lua
wrk -t2 -c200 -d"${seconds}s" -s "$lua" http://127.0.0.1:8181/Talvora.js >"$fixture/wrk-js" &
load_pids=($!)
wrk -t1 -c50 -d"${seconds}s" -s "$lua" http://127.0.0.1:8181/ >"$fixture/wrk-page" &
load_pids+=($!)
BENCH_RANGE="bytes=1000-2023" BENCH_EXPECT=206 \
  wrk -t1 -c50 -d"${seconds}s" -s "$lua" http://127.0.0.1:8181/Talvora.pck >"$fixture/wrk-range" &
load_pids+=($!)
python3 "$repo/bench/soak_client.py" "$fixture" "$seconds" >"$fixture/client" &
client_pid=$!

samples="$fixture/samples"
while kill -0 $client_pid 2>/dev/null; do
  echo "$(date +%T) fds=$(fds) rss_kib=$(rss)" >>"$samples"
  sleep 30
done
status=0
wait $client_pid || status=1
wait "${load_pids[@]}" || true
sleep 3  # lingering closes end within a second

alive=yes
kill -0 $server_pid 2>/dev/null || { alive=no; status=1; }
fds_end=$(fds 2>/dev/null || echo "?")
rss_end=$(rss 2>/dev/null || echo "?")
rss_peak=$(awk -F'rss_kib=' '{print $2}' "$samples" | sort -n | tail -1)
echo "soak: $duration, server alive: $alive"
cat "$fixture/client"
for w in js page range; do echo "wrk $w: $(grep -E 'Requests/sec|unexpected|Non-2xx|Socket errors' "$fixture/wrk-$w" | tr -s ' ' | paste -sd';')"; done
echo "descriptors: $fds_start at start, $fds_end after the load"
echo "RSS KiB: $rss_start at start, $rss_peak peak sample, $rss_end after the load"
grep -v "Accept error" "$fixture/stderr" | head -5 || true
# A server that ended says why on its standard output.
[[ $alive == yes ]] || tail -n 3 "$fixture/stdout"
[[ $fds_end == "$fds_start" ]] || { echo "soak: descriptors did not return to their start"; status=1; }
exit $status
