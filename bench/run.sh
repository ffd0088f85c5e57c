#!/usr/bin/env bash
# The load benchmark: talvora-server against nginx serving the same files, both pinned to the
# same CPUs and driven by wrk pinned to others. For the small-file and range workloads a third
# server runs beside them: the floor (bench/floor_server.cpp), which does per request only the
# file work ours must do, so ours/floor says how much our HTTP layer costs. Prints one table of
# our figure, nginx's and the ratio for each workload, the floor's figure and both servers'
# ratios to it, the spread of each server's rounds, then the heap allocations per keep-alive
# file request.
#
# Settings (environment):
#   BENCH_SERVER_CPUS  CPUs of all three servers (taskset list)   default 0,1
#   BENCH_CLIENT_CPUS  CPUs of wrk and the idle-connection client default 2-5
#   BENCH_DURATION     length of each measured wrk run            default 10s
#   BENCH_LOOPS        nginx workers; our server runs one loop per CPU it is given, so this
#                      defaults to the number of BENCH_SERVER_CPUS
#   BENCH_THREADS      wrk threads                                default 4
#   BENCH_WARMUP       unmeasured wrk run before each measured one default 1s
#   BENCH_ROUNDS       measured runs per server and workload, alternating; the best counts,
#                      and (max-min)/max of the rounds is the spread column (default 3)
#   BENCH_MAX_STEAL    a measured run whose server CPUs, or wrk's, lost more than this
#                      percentage of their time to steal is run again, at most twice
#                      (default 5; 100 keeps every run)
#   BENCH_IDLE         idle keep-alive connections for the memory figure, default 10000
#   BENCH_MICRO        1 to run the micro-benchmarks too          default 1
#   BENCH_WORKLOADS    the load workloads to run, of a64 a1000 page range pack idle
#                      (default all); the others' rows stay empty
#   BENCH_DIR          fixture folder, logs and nginx prefix       default build-bench/bench-run
#   BENCH_SERVER_BINARY  a talvora-server to measure instead of building one
#
# Exit status 1 when an answer was not the expected 2xx, a client saw socket errors, or a
# server did not come up; a missed target only shows in the table.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench"
server_cpus=${BENCH_SERVER_CPUS:-0,1}
client_cpus=${BENCH_CLIENT_CPUS:-2-5}
duration=${BENCH_DURATION:-10s}
threads=${BENCH_THREADS:-4}
warmup=${BENCH_WARMUP:-1s}
rounds=${BENCH_ROUNDS:-3}
max_steal=${BENCH_MAX_STEAL:-5}
idle_count=${BENCH_IDLE:-10000}
run_micro=${BENCH_MICRO:-1}
dir=${BENCH_DIR:-$build/bench-run}
our_port=8181  # the server's own constant
nginx_port=8182
floor_port=8183

note() { echo "bench: $*" >&2; }
die() {
  note "$*"
  exit 1
}

# Number of CPUs in a taskset list such as "0,1" or "2-5,8".
cpu_count() {
  local n=0 part
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then
      n=$((n + ${part#*-} - ${part%-*} + 1))
    else
      n=$((n + 1))
    fi
  done
  echo "$n"
}

loops=${BENCH_LOOPS:-$(cpu_count "$server_cpus")}
if ((loops != $(cpu_count "$server_cpus"))); then
  note "BENCH_LOOPS=$loops sets nginx's workers only; talvora-server runs one loop per CPU of $server_cpus"
fi

for tool in nginx wrk taskset cmake ninja; do
  command -v "$tool" >/dev/null || die "$tool is missing: run tools/deps.sh --bench (as root)"
done

# --- build -------------------------------------------------------------------------------
# Built as the packages are, from a profile of the server at work (tools/profile.sh); the floor
# too, so that both are measured as built alike.
note "building (Release, optimised from a profile) in $build"
mkdir -p "$build"
FLOOR=1 JOBS=8 bash "$repo/tools/profile.sh" "$build" -DTALVORA_BENCH=ON -DCMAKE_CXX_FLAGS= ||
  die "recording the profile failed"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORA_BENCH=ON \
  -DTALVORA_TESTS=OFF -DCMAKE_CXX_FLAGS= >"$build/bench-configure.log" 2>&1 ||
  die "cmake configure failed; see $build/bench-configure.log"
server_binary=${BENCH_SERVER_BINARY:-}
targets=(talvora_idle_clients talvora_floor_server)
[[ -z $server_binary ]] && targets+=(talvora-server)
((run_micro)) && targets+=(talvora_micro talvora_micro_template talvora_allocations)
cmake --build "$build" -j 8 --target "${targets[@]}" >"$build/bench-build.log" 2>&1 ||
  die "build failed; see $build/bench-build.log"
server_binary=${server_binary:-$build/talvora-server}

# --- fixture -----------------------------------------------------------------------------
mkdir -p "$dir/templates" "$dir/logs" "$dir/nginx/logs" "$dir/nginx/temp"
logs="$dir/logs"
rm -f "$logs"/*
cp "$repo/bench/fixture/Talvora.html" "$dir/templates/Talvora.html"
yes 'function step(dt) { world.advance(dt); render(world, canvas); }' | head -c 5000 \
  >"$dir/templates/Talvora.js" || true
pack="$dir/templates/Talvora.pck"
if [[ ! -f $pack || $(stat -c %s "$pack") -ne 67108864 ]]; then
  head -c 67108864 /dev/urandom >"$pack"
fi

# Every idle connection is a descriptor in the server and one in the client.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
nofile=$(ulimit -n)
if ((nofile < idle_count + 512)); then
  idle_count=$((nofile - 512))
  note "descriptor limit $nofile: idle connections cut to $idle_count"
fi

user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
sed -e "s|@USER@|$user_line|" -e "s|@WORKERS@|$loops|" -e "s|@NOFILE@|$nofile|" \
  -e "s|@CONNECTIONS@|$((nofile - 64))|" -e "s|@PREFIX@|$dir/nginx|g" \
  -e "s|@PORT@|$nginx_port|" -e "s|@BACKLOG@|$(cat /proc/sys/net/core/somaxconn)|" \
  -e "s|@ROOT@|$dir/templates|" "$repo/bench/nginx.conf.in" >"$dir/nginx/nginx.conf"

# --- servers -----------------------------------------------------------------------------
our_pid=""
nginx_pid=""
floor_pid=""
client_pid=""

port_in_use() { [[ -n $(ss -Hltn "sport = :$1") ]]; }

# The app and browser tests run the real server on 8181 too: give such a run a minute.
wait_for_port() {
  local port=$1
  for _ in $(seq 600); do
    port_in_use "$port" || return 0
    sleep 0.1
  done
  die "port $port is taken (another server or a test run?)"
}

# One answer's status line and the headers that tell what was sent, from a bare socket.
probe() {
  local port=$1 path=$2 range=${3:-} line out="" extra=""
  [[ -n $range ]] && extra="Range: $range"$'\r\n'
  exec {sock}<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n%sConnection: close\r\n\r\n' "$path" "$port" \
    "$extra" >&"$sock"
  while IFS= read -r -t 5 line <&"$sock"; do
    line=${line%$'\r'}
    [[ -z $line ]] && break
    case ${line,,} in
      http/* | content-type:* | content-length:* | content-range:*) out+="$line; " ;;
    esac
  done
  exec {sock}>&-
  echo "${out%; }"
}

wait_until_serving() {
  local port=$1 pid=$2
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    [[ $(probe "$port" /Talvora.js 2>/dev/null) == "HTTP/1.1 200"* ]] && return 0
    sleep 0.1
  done
  return 1
}

start_ours() {
  wait_for_port $our_port
  (cd "$dir" && exec taskset -c "$server_cpus" "$server_binary" >>"$logs/talvora.out" \
    2>>"$logs/talvora.err") &
  our_pid=$!
  wait_until_serving $our_port "$our_pid" || die "talvora-server did not come up; see $logs"
}

start_nginx() {
  wait_for_port $nginx_port
  taskset -c "$server_cpus" nginx -p "$dir/nginx/" -c "$dir/nginx/nginx.conf" \
    -e "$dir/nginx/logs/error.log" -g 'daemon off;' >>"$logs/nginx.out" 2>&1 &
  nginx_pid=$!
  wait_until_serving $nginx_port "$nginx_pid" ||
    die "nginx did not come up; see $dir/nginx/logs/error.log"
}

start_floor() {
  wait_for_port $floor_port
  (cd "$dir" && exec taskset -c "$server_cpus" "$build/bench/talvora_floor_server" $floor_port \
    templates >>"$logs/floor.out" 2>&1) &
  floor_pid=$!
  wait_until_serving $floor_port "$floor_pid" || die "the floor server did not come up; see $logs"
}

# Ends a process this script started; SIGKILL when it has not gone within five seconds.
stop_pid() {
  local pid=$1 watchdog
  [[ -z $pid ]] && return 0
  kill -TERM "$pid" 2>/dev/null || true
  (sleep 5 && kill -KILL "$pid" 2>/dev/null) &
  watchdog=$!
  wait "$pid" 2>/dev/null || true
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
}

stop_all() {
  stop_pid "$client_pid"
  client_pid=""
  stop_pid "$our_pid"
  our_pid=""
  stop_pid "$nginx_pid"
  nginx_pid=""
  stop_pid "$floor_pid"
  floor_pid=""
}
trap stop_all EXIT

nginx_workers() { ps -o pid= --ppid "$nginx_pid" | tr -d ' ' | tr '\n' ' '; }

# Resident memory of the given processes, summed, in KiB.
rss_kib() {
  local total=0 pid kib
  for pid in "$@"; do
    kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
    total=$((total + kib))
  done
  echo "$total"
}

# shellcheck source=bench/cpu_ticks.sh
source "$repo/bench/cpu_ticks.sh"

# The CPUs of a taskset list as " 0 1 2 ", a space on each side of each for index().
cpu_words() {
  echo " $(taskset -c "$1" cat /proc/self/status | awk '/^Cpus_allowed_list/ {print $2}' |
    tr ',' '\n' | awk -F- '{for (i = $1; i <= ($2 == "" ? $1 : $2); i++) printf "%d ", i}')"
}
server_cpu_words=$(cpu_words "$server_cpus")
client_cpu_words=$(cpu_words "$client_cpus")

# The busy share of each listed CPU over one second, as "CPU:PERCENT" words.
cpu_busy() {
  local cpus
  cpus=$(cpu_words "$1")
  local before after
  before=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  after=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$before") <(echo "$after") | awk -v want="$cpus" '{
    n = NF / 2; cpu = substr($1, 4) + 0
    if (index(want, " " cpu " ") == 0) next
    t1 = 0; t2 = 0
    for (i = 2; i <= n; i++) { t1 += $i; t2 += $(n + i) }
    idle = ($(n + 5) + $(n + 6)) - ($5 + $6)
    printf "%d:%.0f%% ", cpu, 100 * (1 - idle / (t2 - t1)) }'
}

# --- workloads ---------------------------------------------------------------------------
failures=()
declare -A ours theirs floor
measured_steal=()  # per counted run, percent of the servers' CPUs or wrk's, the higher
steal_repeats=0
port_of() {
  case $1 in
    ours) echo $our_port ;;
    theirs) echo $nginx_port ;;
    floor) echo $floor_port ;;
  esac
}

# Runs wrk once and leaves its figures in R_*; records a failure when an answer or a socket
# went wrong.
run_wrk() {
  local label=$1 port=$2 path=$3 connections=$4 range=${5:-} expect=${6:-} bodies=${7:-1}
  local length=${8:-$duration} log="$logs/$label.txt" entries=() line pid
  # Per loop thread of ours and the floor, per worker of nginx: an idle one shows an uneven
  # spread.
  if [[ $port == "$our_port" ]]; then
    entries=(/proc/"$our_pid"/task/*)
  elif [[ $port == "$floor_port" ]]; then
    entries=(/proc/"$floor_pid"/task/*)
  else
    for pid in $(nginx_workers); do entries+=("/proc/$pid"); done
  fi
  local -a before after
  read -ra before <<<"$(cpu_ticks_each "${entries[@]}")"
  local -a steal_before steal_after
  steal_before=("$(steal_ticks "$server_cpu_words")" "$(steal_ticks "$client_cpu_words")")
  # The client's own CPU time tells whether it, not the server, was the limit.
  local TIMEFORMAT="%R %U %S" client_time
  client_time=$({ time BENCH_RANGE=$range BENCH_EXPECT=$expect BENCH_BODIES=$bodies \
    taskset -c "$client_cpus" wrk -t"$threads" -c"$connections" -d"$length" --timeout 10s \
    -s "$repo/bench/wrk/answers.lua" "http://127.0.0.1:$port$path" >"$log" 2>&1; } 2>&1) || true
  read -ra after <<<"$(cpu_ticks_each "${entries[@]}")"
  steal_after=("$(steal_ticks "$server_cpu_words")" "$(steal_ticks "$client_cpu_words")")
  line=$(grep '^BENCH ' "$log" || true)
  if [[ -z $line ]]; then
    failures+=("$label: wrk printed no result (is its Lua support there?); see $log")
    R_RPS=0 R_MBPS=0 R_P99=0 R_STEAL=0 R_CLIENT_STEAL=0
    return
  fi
  local -A f
  local kv
  for kv in ${line#BENCH }; do f[${kv%%=*}]=${kv#*=}; done
  local seconds
  seconds=$(awk -v us="${f[duration_us]}" 'BEGIN {print us / 1e6}')
  R_RPS=$(awk -v n="${f[requests]}" -v s="$seconds" 'BEGIN {printf "%.0f", n / s}')
  R_MBPS=$(awk -v b="${f[bytes]}" -v s="$seconds" 'BEGIN {printf "%.1f", b / s / 1e6}')
  R_P99=$(awk -v us="${f[p99_us]}" 'BEGIN {printf "%.2f", us / 1000}')
  local i shares="" total=0
  for i in "${!before[@]}"; do
    local used=$((after[i] - before[i]))
    total=$((total + used))
    ((used > 0)) && shares+=$(awk -v t="$used" -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
      'BEGIN {printf "%.2f+", t / hz / s}')
  done
  local cpus
  cpus=$(awk -v t="$total" -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
    'BEGIN {printf "%.2f", t / hz / s}')
  local client
  client=$(awk '{if ($1 > 0) printf "%.2f", ($2 + $3) / $1; else print "?"}' <<<"$client_time")
  R_STEAL=$(steal_share "$((steal_after[0] - steal_before[0]))" "$server_cpu_words" "$seconds")
  R_CLIENT_STEAL=$(steal_share "$((steal_after[1] - steal_before[1]))" "$client_cpu_words" \
    "$seconds")
  local steal="$R_STEAL%/$R_CLIENT_STEAL%"
  echo "server CPUs busy: $cpus (${shares%+}); client CPUs busy: $client;" \
    "steal on server/client CPUs: $steal" >>"$log"
  note "$label: ${f[requests]} answers, $R_RPS req/s, $R_MBPS MB/s, p99 $R_P99 ms," \
    "server used $cpus CPUs (${shares%+}), wrk $client, steal $steal"
  if ((f[unexpected] > 0)); then
    failures+=("$label: ${f[unexpected]} answers were not ${expect:-2xx} (first: ${f[first_unexpected]})")
  fi
  local kind
  for kind in connect read write status timeout; do
    ((f[$kind] == 0)) || failures+=("$label: ${f[$kind]} $kind errors")
  done
  ((f[requests] > 0)) || failures+=("$label: no answers")
}

workloads=" ${BENCH_WORKLOADS:-a64 a1000 page range pack idle} "
wanted() { [[ $workloads == *" $1 "* ]]; }

# The same workload on each of SIDES (a list of ours, theirs, floor), each after an
# unmeasured warm-up run, alternating for BENCH_ROUNDS rounds. Other load on the machine only
# ever lowers a figure, so each server keeps its best round: highest rate, lowest p99. A run
# the hypervisor stole from is measured again, so the spread shows the servers' own noise.
compare() {
  local key=$1 sides=$2 path=$3 connections=$4 range=${5:-} expect=${6:-} bodies=${7:-1}
  local side port round attempt label
  wanted "$key" || return 0
  for side in $sides; do
    note "$key on $side: $(probe "$(port_of "$side")" "$path" "$range")"
  done
  for ((round = 1; round <= rounds; round++)); do
    for side in $sides; do
      port=$(port_of "$side")
      for ((attempt = 1; ; attempt++)); do
        label=$key.$side.$round
        ((attempt > 1)) && label+=".again$attempt"
        run_wrk "$label.warmup" "$port" "$path" "$connections" "$range" "$expect" "$bodies" \
          "$warmup"
        run_wrk "$label" "$port" "$path" "$connections" "$range" "$expect" "$bodies"
        # wrk slowed by steal lowers the figure as surely as a slowed server.
        ((R_STEAL <= max_steal && R_CLIENT_STEAL <= max_steal || attempt == 3)) && break
        steal_repeats=$((steal_repeats + 1))
        note "$label: steal took $R_STEAL% of the server CPUs and $R_CLIENT_STEAL% of wrk's;" \
          "measuring again"
      done
      keep_best "$side" "$key"
      measured_steal+=("$((R_STEAL > R_CLIENT_STEAL ? R_STEAL : R_CLIENT_STEAL))")
    done
  done
}

# FIELD's lowest and highest round so far, for the spread, and how many rounds that is.
keep_extremes() {
  local -n figures=$1
  local field=$2 value=$3
  figures[$field.rounds]=$((${figures[$field.rounds]:-0} + 1))
  if [[ -z ${figures[$field.min]:-} ]] || awk -v a="$value" -v b="${figures[$field.min]}" \
    'BEGIN {exit !(a < b)}'; then
    figures[$field.min]=$value
  fi
  if [[ -z ${figures[$field.max]:-} ]] || awk -v a="$value" -v b="${figures[$field.max]}" \
    'BEGIN {exit !(a > b)}'; then
    figures[$field.max]=$value
  fi
}

# Folds the last run's R_* into ours[], theirs[] or floor[].
keep_best() {
  local -n best=$1
  local key=$2
  if [[ -z ${best[$key.rps]:-} ]] || awk -v a="$R_RPS" -v b="${best[$key.rps]}" \
    'BEGIN {exit !(a > b)}'; then
    best[$key.rps]=$R_RPS best[$key.mbps]=$R_MBPS
  fi
  if [[ -z ${best[$key.p99]:-} ]] || awk -v a="$R_P99" -v b="${best[$key.p99]}" \
    'BEGIN {exit !(a < b)}'; then
    best[$key.p99]=$R_P99
  fi
  # A round the hypervisor stole from, even after measuring again, would show its noise
  # rather than the server's: the spread leaves it out.
  ((R_STEAL <= max_steal && R_CLIENT_STEAL <= max_steal)) || return 0
  keep_extremes "$1" "$key.rps" "$R_RPS"
  keep_extremes "$1" "$key.mbps" "$R_MBPS"
  keep_extremes "$1" "$key.p99" "$R_P99"
}

# RSS growth per connection, in KiB, while `idle_count` keep-alive connections sit idle.
idle_memory() {
  local port=$1 label=$2 pids before after out="$logs/idle.$2.txt"
  if [[ $port == "$our_port" ]]; then pids=$our_pid; else pids=$(nginx_workers); fi
  before=$(rss_kib $pids)
  taskset -c "$client_cpus" "$build/bench/talvora_idle_clients" "$port" "$idle_count" \
    /Talvora.js 300 >"$out" 2>&1 &
  client_pid=$!
  for _ in $(seq 1200); do
    grep -q '^ready' "$out" && break
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 1  # let the last answers' fibers and buffers go back to their pools
  after=$(rss_kib $pids)
  stop_pid "$client_pid"
  client_pid=""
  local ready
  ready=$(grep '^ready' "$out" || echo "ready opened=0 ok=0 failed=$idle_count")
  [[ $ready == *" ok=$idle_count failed=0" ]] || failures+=("idle $label: $ready")
  echo "rss before ${before} KiB, after ${after} KiB; $ready" >>"$out"
  R_KIB=$(awk -v b="$before" -v a="$after" -v n="$idle_count" 'BEGIN {printf "%.2f", (a - b) / n}')
  note "idle $label: RSS $before -> $after KiB over $idle_count connections: $R_KIB KiB each"
}

note "servers on CPUs $server_cpus ($loops loops / workers), clients on $client_cpus"
# Another busy process on these CPUs would make both servers' figures meaningless.
busy=$(cpu_busy "$server_cpus,$client_cpus")
note "CPU load before starting: $busy"
for word in $busy; do
  pct=${word#*:}
  ((${pct%\%} < 10)) || note "WARNING: CPU ${word%%:*} is already ${pct} busy; figures will be noisy"
done
start_ours
start_nginx
start_floor

# wrk without Lua would print no result line, and every figure would be missing.
run_wrk lua-check $our_port /Talvora.js "$threads" "" "" 1 1s
[[ ${#failures[@]} -eq 0 ]] || die "wrk's Lua hooks do not work: ${failures[*]}"

# The floor renders no page and holds no 64 MiB body in its one send.
compare a64 "ours theirs floor" /Talvora.js 64
compare a1000 "ours theirs floor" /Talvora.js 1000
compare page "ours theirs" / 64
compare range "ours theirs floor" /Talvora.pck 64 "bytes=1000-2023" 206
# Handing each 64 MiB body to Lua would cost the client more than the server; wrk's own
# count of error statuses checks these, after the probe above showed a 200.
compare pack "ours theirs" /Talvora.pck 8 "" "" 0
stop_pid "$floor_pid"
floor_pid=""

# Idle connections on freshly started servers, so earlier workloads' pools do not hide growth.
stop_all
if wanted idle; then
  start_ours
  start_nginx
  idle_memory $our_port ours
  ours[idle]=$R_KIB
  idle_memory $nginx_port nginx
  theirs[idle]=$R_KIB
  stop_all
fi

# --- allocations and micro-benchmarks ----------------------------------------------------
allocs="n/a" allocs_steps="n/a" allocs_range="n/a"
if ((run_micro)); then
  micro_cpu=${client_cpus%%[,-]*}
  note "micro-benchmarks on CPU $micro_cpu"
  taskset -c "$micro_cpu" "$build/bench/talvora_micro" >"$logs/micro.txt" 2>&1 ||
    failures+=("talvora_micro failed; see $logs/micro.txt")
  taskset -c "$micro_cpu" "$build/bench/talvora_micro_template" >"$logs/micro_template.txt" 2>&1 ||
    failures+=("talvora_micro_template failed; see $logs/micro_template.txt")
  taskset -c "$client_cpus" "$build/bench/talvora_allocations" >"$logs/allocations.txt" 2>&1 ||
    failures+=("talvora_allocations failed; see $logs/allocations.txt")
  allocs=$(sed -n 's/.*serve_file.*allocs_per_request=\([0-9.k]*\).*/\1/p' "$logs/allocations.txt")
  allocs_steps=$(sed -n \
    's/.*static_file_handler_steps.*allocs_per_request=\([0-9.k]*\).*/\1/p' "$logs/allocations.txt")
  allocs_range=$(sed -n 's/.*one_range.*allocs_per_request=\([0-9.k]*\).*/\1/p' "$logs/allocations.txt")
fi

# --- the table ---------------------------------------------------------------------------
# ratio OURS THEIRS
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }
# meets VALUE OP LIMIT
meets() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {
  if (v == "n/a") { print "?"; exit }
  ok = (op == ">=") ? v >= l : v <= l; print ok ? "met" : "MISSED" }'; }

# (max-min)/max of one server's rounds of FIELD, as a percentage, with the number of rounds
# in brackets when steal left out some; "-" without two rounds.
spread() {
  local -n extremes=$1
  local field=$2 counted=${extremes[$field.rounds]:-0}
  if ((counted < 2)); then
    echo "-"
    return
  fi
  awk -v lo="${extremes[$field.min]}" -v hi="${extremes[$field.max]}" \
    'BEGIN {if (hi > 0) printf "%.0f%%", 100 * (hi - lo) / hi; else print "-"}'
  ((counted < rounds)) && printf '(%d)' "$counted"
  echo
}
spreads() {  # field: ours/nginx/floor
  local field=$1 text
  text="$(spread ours "$field")/$(spread theirs "$field")"
  [[ -n ${floor[$field]:-} ]] && text+="/$(spread floor "$field")"
  echo "$text"
}

# label ours theirs ratio target verdict [floor ours/floor nginx/floor target verdict spread]
row() {
  printf '%-46s %10s %10s %6s %9s %-7s %10s %7s %7s %9s %-7s %s\n' "$@"
}
ratio_row() {  # label key unit-field op target [floor-target]
  local r
  wanted "$2" || return 0
  r=$(ratio "${ours[$2.$3]}" "${theirs[$2.$3]}")
  local floor_cells=("" "" "" "" "")
  if [[ -n ${6:-} && -n ${floor[$2.$3]:-} ]]; then
    local rf
    rf=$(ratio "${ours[$2.$3]}" "${floor[$2.$3]}")
    floor_cells=("${floor[$2.$3]}" "$rf" "$(ratio "${theirs[$2.$3]}" "${floor[$2.$3]}")"
      "$4 $6" "$(meets "$rf" "$4" "$6")")
  fi
  row "$1" "${ours[$2.$3]}" "${theirs[$2.$3]}" "$r" "$4 $5" "$(meets "$r" "$4" "$5")" \
    "${floor_cells[@]}" "$(spreads "$2.$3")"
}

echo
echo "talvora-server vs nginx $(nginx -v 2>&1 | sed 's|.*/||') and the floor server," \
  "servers on CPUs $server_cpus ($loops loops/workers), wrk -t$threads on $client_cpus," \
  "best of $rounds x $duration"
row "workload" "talvora" "nginx" "ratio" "target" "" "floor" "t/floor" "n/floor" "target" "" \
  "spread t/n/f"
ratio_row "(a) Talvora.js keep-alive, 64 conns, req/s" a64 rps ">=" 1.15 0.90
ratio_row "(a) Talvora.js keep-alive, 1000 conns, req/s" a1000 rps ">=" 1.15 0.90
ratio_row "(b) page at /, 64 conns, req/s" page rps ">=" 0.95
ratio_row "(c) 1 KiB range of the pack, 64 conns, req/s" range rps ">=" 1.15 0.90
ratio_row "(d) whole 64 MiB pack, 8 conns, MB/s" pack mbps ">=" 0.95
wanted idle && row "(e) idle keep-alive memory, KiB/conn ($idle_count)" "${ours[idle]}" \
  "${theirs[idle]}" "$(ratio "${ours[idle]}" "${theirs[idle]}")" "<= 0.5KiB" \
  "$(meets "${ours[idle]}" "<=" 0.5)"
ratio_row "(f) p99 latency, Talvora.js 64 conns, ms" a64 p99 "<=" 1.00
row "heap allocations per keep-alive file request" "$allocs" "" "" "0" \
  "$(meets "$allocs" "<=" 0)"
row "  ... with the static handler's own steps" "$allocs_steps" "" "" "0" \
  "$(meets "$allocs_steps" "<=" 0)"
row "  ... for one 1 KiB range (206)" "$allocs_range" "" "" "0" "$(meets "$allocs_range" "<=" 0)"
printf '%s\n' "${measured_steal[@]}" | sort -n | awk -v limit="$max_steal" \
  -v repeats="$steal_repeats" '{ n++; v[n] = $1; if ($1 > limit) over++ } END {
  if (n) printf "steal on the server or wrk CPUs over the %d counted runs: median %d%%, max %d%%;" \
    " %d runs measured again for steal above %d%%, %d counted above it anyway (their" \
    " figures are low)\n", n, v[int((n + 1) / 2)], v[n], repeats, limit, over }'
echo "(MB = 10^6 bytes; floor: bench/floor_server.cpp, only open, fstat, pread, close and one" \
  "send per request; t/floor and n/floor: talvora's and nginx's figure over the floor's;" \
  "spread: (max-min)/max of each server's $rounds rounds, (n) when steal above" \
  "$max_steal% left only n of them; wrk output, probes and" \
  "micro-benchmarks in $logs)"

if ((${#failures[@]})); then
  echo
  printf 'bench: check failed: %s\n' "${failures[@]}" >&2
  exit 1
fi
