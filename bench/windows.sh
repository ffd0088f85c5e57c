#!/usr/bin/env bash
# The Windows build under Wine: talvora-server.exe against control servers of our own
# (bench/wine_thread_server.cpp, one thread per connection; bench/wine_iocp_server.cpp, one
# completion port shared by two threads), each with and without the per-request file work, at
# 1 and 200 connections. Under Wine every system call on a handle is a request to the one
# wineserver process, so besides the rate the table gives the CPU time per request of the
# server's process and of wineserver, and (WINBENCH_TRACE=1) how many wineserver requests
# each answer costs. The exe has no answer without file work but its 404, which opens nothing.
#
#   bash bench/windows.sh            (make bench-windows)
#
# Settings (environment): WINBENCH_CPUS, the CPUs of the servers and of Wine's own processes
# (default 0,1); WINBENCH_CLIENT_CPUS, wrk's (2-5); WINBENCH_DURATION per run (5s);
# WINBENCH_ROUNDS, measured runs per row and connection count, alternating, the median counts
# (3); WINBENCH_CONNS ("1 200"); WINBENCH_TRACE (0).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench-windows"
cpus=${WINBENCH_CPUS:-0,1}
client_cpus=${WINBENCH_CLIENT_CPUS:-2-5}
duration=${WINBENCH_DURATION:-5s}
rounds=${WINBENCH_ROUNDS:-3}
conns=(${WINBENCH_CONNS:-1 200})
trace=${WINBENCH_TRACE:-0}

note() { echo "bench-windows: $*" >&2; }
die() {
  note "$*"
  exit 1
}

# Wine's server creates the programs' sockets, so it must live in the clients' network: a
# namespace of this run's own, where 8181 is free.
if [[ ${TALVORA_WINBENCH_NETWORK:-} != 1 ]]; then
  for tool in wrk curl taskset cmake ninja x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || die "$tool is missing: run tools/deps.sh --windows --bench"
  done
  note "building (Release) in $build"
  mkdir -p "$build"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -DTALVORA_TESTS=OFF -DTALVORA_BENCH=ON \
    >"$build/bench-configure.log" 2>&1 || die "cmake configure failed; see $build/bench-configure.log"
  cmake --build "$build" -j 6 --target talvora-server talvora_wine_thread_server \
    talvora_wine_iocp_server >"$build/bench-build.log" 2>&1 || die "build failed; see $build/bench-build.log"
  TALVORA_WINBENCH_NETWORK=1 exec unshare -n "$0" "$@"
fi
ip link set lo up

wineserver=/usr/lib/wine/wineserver64
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
wine=$(dirname "$wineserver")/wine64
[[ -x $wine ]] || wine=$(command -v wine)
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
dir=$build/bench-run
mkdir -p "$dir/templates" "$WINEPREFIX"
yes 'function step(dt) { world.advance(dt); render(world, canvas); }' | head -c 1400 \
  >"$dir/templates/Talvora.js" || true
cp "$repo/bench/fixture/Talvora.html" "$dir/templates/Talvora.html"

start_wineserver() {
  "$wineserver" -k >/dev/null 2>&1 || true
  taskset -c "$cpus" "$wineserver" -p >>"$build/wineserver.log" 2>&1
  # Wine's own services (and, the first time, the prefix) come up with the first program.
  taskset -c "$cpus" "$wine" cmd.exe /c exit >/dev/null 2>&1
  wineserver_pid=$(pgrep -n -f "^$wineserver" || pgrep -n wineserver)
}
server_pid=""
trap '[[ -n $server_pid ]] && kill $server_pid 2>/dev/null; "$wineserver" -k >>"$build/wineserver.log" 2>&1 || true' EXIT

# name | port | path | program and arguments
file='templates\Talvora.js'
rows=(
  "talvora-server.exe, Talvora.js|8181|/Talvora.js|$build/talvora-server.exe"
  "talvora-server.exe, a 404 (no file)|8181|/none|$build/talvora-server.exe"
  "thread per connection, file work|8190|/|$build/talvora_wine_thread_server.exe 8190 $file"
  "thread per connection, by-handle info|8190|/|$build/talvora_wine_thread_server.exe 8190 $file --by-handle"
  "thread per connection, no file work|8190|/|$build/talvora_wine_thread_server.exe 8190 $file --no-files"
  "shared completion port, file work|8191|/|$build/talvora_wine_iocp_server.exe 8191 $file"
  "shared completion port, no file work|8191|/|$build/talvora_wine_iocp_server.exe 8191 $file --no-files"
)

# shellcheck source=bench/cpu_ticks.sh
source "$repo/bench/cpu_ticks.sh"

start_server() {
  local port=$1
  shift
  (cd "$dir" && exec taskset -c "$cpus" "$wine" "$@" >/dev/null 2>&1) &
  server_pid=$!
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$port/Talvora.js" && return 0
    sleep 0.1
  done
  die "$* did not come up"
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# One measured run: "rate process-µs wineserver-µs" per request.
measure() {
  local port=$1 path=$2 c=$3 threads=2 out before after
  ((c < 2)) && threads=1
  taskset -c "$client_cpus" wrk -t$threads -c"$c" -d1s "http://127.0.0.1:$port$path" >/dev/null
  before=($(cpu_ticks_each /proc/$server_pid /proc/$wineserver_pid))
  out=$(taskset -c "$client_cpus" wrk -t$threads -c"$c" -d"$duration" "http://127.0.0.1:$port$path")
  after=($(cpu_ticks_each /proc/$server_pid /proc/$wineserver_pid))
  grep -q 'Socket errors' <<<"$out" && note "socket errors at $c connections: $out"
  awk -v p=$((after[0] - before[0])) -v w=$((after[1] - before[1])) -v hz="$(getconf CLK_TCK)" \
    '/Requests\/sec/ {n = $2; printf "%.0f %.0f %.0f\n", n, p * 1e6 / hz / (n * d), w * 1e6 / hz / (n * d)}' \
    d="${duration%s}" <<<"$out"
}

median() { sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

# wineserver requests per answer: a trace of 220 keep-alive requests less one of 20.
server_requests() {
  local port=$1 path=$2 n log counts=()
  shift 2
  for n in 20 220; do
    log=$build/trace-$n.log
    "$wineserver" -k >/dev/null 2>&1 || true
    taskset -c "$cpus" "$wineserver" -p -d2 2>"$log"
    "$wine" cmd.exe /c exit >/dev/null 2>&1
    start_server "$port" "$@"
    local args=()
    for _ in $(seq $n); do args+=(-o /dev/null "http://127.0.0.1:$port$path"); done
    curl -s "${args[@]}"
    stop_server
    "$wineserver" -k >/dev/null 2>&1 || true
    counts+=("$(grep -cE '^[0-9a-f]{4}: [a-z_]+\( ' "$log")")
    rm -f "$log"
  done
  awk -v a="${counts[0]}" -v b="${counts[1]}" 'BEGIN {printf "%.1f", (b - a) / 200}'
}

start_wineserver
declare -A rate own wine_cpu
for ((round = 1; round <= rounds; round++)); do
  for row in "${rows[@]}"; do
    IFS='|' read -r name port path command <<<"$row"
    start_server "$port" $command
    for c in "${conns[@]}"; do
      read -r r p w <<<"$(measure "$port" "$path" "$c")"
      rate[$name,$c]+="$r "
      own[$name,$c]+="$p "
      wine_cpu[$name,$c]+="$w "
      note "round $round: $name, $c connections: $r req/s"
    done
    stop_server
  done
done

last=${conns[-1]}
header="| server | $(printf '%s conns, req/s | ' "${conns[@]}")process / wineserver CPU per request at $last, µs |"
((trace)) && header+=" wineserver requests per answer |"
echo
echo "$header"
separator="|---|---|"
for _ in "${conns[@]}"; do separator+="---|"; done
((trace)) && separator+="---|"
echo "$separator"
for row in "${rows[@]}"; do
  IFS='|' read -r name port path command <<<"$row"
  line="| $name |"
  for c in "${conns[@]}"; do
    line+=" $(tr ' ' '\n' <<<"${rate[$name,$c]}" | grep . | median) |"
  done
  line+=" $(tr ' ' '\n' <<<"${own[$name,$last]}" | grep . | median) / $(tr ' ' '\n' <<<"${wine_cpu[$name,$last]}" | grep . | median) |"
  ((trace)) && line+=" $(server_requests "$port" "$path" $command) |"
  echo "$line"
done
echo
echo "Median of $rounds rounds of $duration; servers and Wine on CPUs $cpus, wrk on $client_cpus;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)."
