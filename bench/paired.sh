#!/usr/bin/env bash
# Ours against the floor at the same moments: each server on one CPU of its own, each driven by
# its own wrk on two more, both runs at once. A hypervisor's steal and the host's load move
# both figures together, so the ratio of a run holds still where `make bench`'s figures, taken
# one server after another, drift by 10-15%. A round is two runs, the servers' CPUs swapped
# between them. Prints each run's figures, each server's user and system time per answer with
# them, each round's ratio, then the rounds' mean and median and the medians of those times.
#
#   bash bench/paired.sh [PATH [RANGE]]      default /Talvora.js, no Range
#   bash bench/paired.sh --rows              the bench table's rows the floor is measured on:
#                                            Talvora.js at 64 and 1000 connections, the 1 KiB
#                                            range of the pack at 64; then one median each
#
# Settings (environment): PAIRED_ROUNDS (default 6), PAIRED_DURATION (8s), PAIRED_CONNS per
# server (32; --rows sets its own), PAIRED_CPUS, four or more CPUs as "a,b,c,d,e,f": the two
# servers' and the two clients' (default 0,1,2,3,4,5), PAIRED_SERVER, a talvora-server to measure
# instead of build-bench's. Each run shows the share of the six CPUs' time the hypervisor stole:
# here it rises with the load itself (a 35% share under wrk where busy loops on the same CPUs
# see 3%), falls on both servers at once, and measuring again does not lower it. Uses
# build-bench (made by `make bench`) and its fixture; our server's port is its constant 8181,
# so run it where that port is free (unshare -n).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/cpu_ticks.sh
source "$repo/bench/cpu_ticks.sh"
build="$repo/build-bench"
dir="$build/bench-run"
rounds=${PAIRED_ROUNDS:-6}
duration=${PAIRED_DURATION:-8s}
connections=${PAIRED_CONNS:-32}
IFS=, read -r cpu_a cpu_b wrk_a1 wrk_a2 wrk_b1 wrk_b2 <<<"${PAIRED_CPUS:-0,1,2,3,4,5}"
all_cpu_words=" $cpu_a $cpu_b $wrk_a1 $wrk_a2 $wrk_b1 $wrk_b2 "
our_port=8181
floor_port=8183

die() {
  echo "paired: $*" >&2
  exit 1
}
server=${PAIRED_SERVER:-$build/talvora-server}
[[ -x $server && -x $build/bench/talvora_floor_server && -d $dir/templates ]] ||
  die "run make bench first: it builds $build and its fixture"

serving() {
  local port=$1
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/Talvora.js" && return 0
    sleep 0.05
  done
  return 1
}

requests_per_second() {
  awk '/Requests\/sec/ {printf "%.0f", $2}' "$1"
}

out=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$out"' EXIT
# 1000 connections a server, and as many for each wrk.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# The rounds of one workload: PATH RANGE CONNECTIONS; the summary line last. A round is two
# runs, the servers' CPUs swapped between them, and its ratio the geometric mean of theirs:
# two CPUs of a virtual machine can differ by a quarter in what they give one server and not
# the other, and a median of runs taken on alternate CPUs would pick either side of that.
measure() {
  local path=$1 range=$2 connections=$3 round placement ratio
  local headers=() ratios=() run_ratios
  [[ -n $range ]] && headers=(-H "Range: $range")
  for ((round = 1; round <= rounds; round++)); do
    run_ratios=()
    for placement in 1 2; do
      if ((placement == 1)); then
        ours_cpu=$cpu_a floor_cpu=$cpu_b ours_wrk=$wrk_a1,$wrk_a2 floor_wrk=$wrk_b1,$wrk_b2
      else
        ours_cpu=$cpu_b floor_cpu=$cpu_a ours_wrk=$wrk_b1,$wrk_b2 floor_wrk=$wrk_a1,$wrk_a2
      fi
      measure_placement
      run_ratios+=("$R_RATIO")
    done
    ratio=$(awk -v a="${run_ratios[0]}" -v b="${run_ratios[1]}" 'BEGIN {printf "%.3f", sqrt(a * b)}')
    ratios+=("$ratio")
    echo "round $round: ours/floor $ratio"
  done
  summarise "ours/floor" "${ratios[@]}"
  summarise_times
}

# The medians of the runs' user and system time per answer, each server's, then clears them.
summarise_times() {
  local column medians=()
  for column in 1 2 3 4; do
    medians+=("$(tr '/' ' ' <"$out/times" | cut -d' ' -f$column | sort -n | awk '{v[NR] = $1}
      END {printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')")
  done
  echo "user/system µs per answer, medians: ours ${medians[0]}/${medians[1]}," \
    "floor ${medians[2]}/${medians[3]}"
  rm -f "$out/times"
}

# One run of both servers on the CPUs set by measure; its ratio in R_RATIO.
measure_placement() {
  local ours floor steal steal_before
  (cd "$dir" && exec taskset -c "$ours_cpu" "$server" >/dev/null 2>&1) &
  ours_pid=$!
  (cd "$dir" && exec taskset -c "$floor_cpu" "$build/bench/talvora_floor_server" --threads 1 \
    $floor_port templates >/dev/null 2>&1) &
  floor_pid=$!
  serving $our_port && serving $floor_port || die "a server did not come up"
  run_pair 1s
  steal_before=$(steal_ticks "$all_cpu_words")
  read -r ours_user ours_system <<<"$(user_system_ticks $ours_pid)"
  read -r floor_user floor_system <<<"$(user_system_ticks $floor_pid)"
  run_pair "$duration"
  steal=$(steal_share "$(($(steal_ticks "$all_cpu_words") - steal_before))" "$all_cpu_words" \
    "${duration%s}")
  local ours_time floor_time
  ours_time=$(time_per_answer $ours_pid "$ours_user" "$ours_system" "$out/ours")
  floor_time=$(time_per_answer $floor_pid "$floor_user" "$floor_system" "$out/floor")
  kill $ours_pid $floor_pid
  wait $ours_pid $floor_pid 2>/dev/null || true
  ours=$(requests_per_second "$out/ours")
  floor=$(requests_per_second "$out/floor")
  [[ -n $ours && -n $floor ]] || die "wrk printed no rate; see $out"
  R_RATIO=$(awk -v a="$ours" -v b="$floor" 'BEGIN {printf "%.3f", a / b}')
  echo "  ours $ours req/s on CPU $ours_cpu, floor $floor req/s on CPU $floor_cpu," \
    "ours/floor $R_RATIO, steal $steal%"
  echo "    user/system µs per answer: ours $ours_time, floor $floor_time"
  echo "$ours_time $floor_time" >>"$out/times"
}

# PID USER SYSTEM WRK_OUTPUT: the process's user and system time since the ticks given, per
# answer wrk counted, as "USER/SYSTEM". The system calls are the same for both servers, so the
# user time is our code's and the system time shows what it leaves the kernel's caches.
time_per_answer() {
  local user system answers
  read -r user system <<<"$(user_system_ticks "$1")"
  answers=$(awk '/requests in/ {print $1}' "$4")
  awk -v u=$((user - $2)) -v s=$((system - $3)) -v n="$answers" -v hz="$(getconf CLK_TCK)" \
    'BEGIN {printf "%.2f/%.2f", 1e6 * u / hz / n, 1e6 * s / hz / n}'
}

# Both clients at once, LENGTH long, their output left in $out.
run_pair() {
  local length=$1 client
  taskset -c "$ours_wrk" wrk -t2 -c"$connections" -d"$length" "${headers[@]}" \
    "http://127.0.0.1:$our_port$path" >"$out/ours" &
  client=$!
  taskset -c "$floor_wrk" wrk -t2 -c"$connections" -d"$length" "${headers[@]}" \
    "http://127.0.0.1:$floor_port$path" >"$out/floor"
  wait $client
}

# LABEL RATIO...: one line of the ratios' mean, median and extremes.
summarise() {
  local label=$1
  shift
  printf '%s\n' "$@" | sort -n | awk -v label="$label" '{r[NR] = $1; sum += $1}
    END {m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
         printf "%s over %d rounds: mean %.3f, median %.3f, lowest %.3f, highest %.3f\n",
                label, NR, sum / NR, m, r[1], r[NR]}'
}

if [[ ${1:-} == --rows ]]; then
  summary=()
  for row in "Talvora.js, 64 conns|/Talvora.js||64" "Talvora.js, 1000 conns|/Talvora.js||1000" \
    "1 KiB range of the pack, 64 conns|/Talvora.pck|bytes=1000-2023|64"; do
    IFS='|' read -r name path range connections <<<"$row"
    echo "== $name"
    measure "$path" "$range" "$connections" | tee "$out/row"
    line=$(grep '^ours/floor over' "$out/row")
    summary+=("$name: ${line#ours/floor over }; $(tail -1 "$out/row")")
  done
  echo
  printf '%s\n' "${summary[@]}"
else
  measure "${1:-/Talvora.js}" "${2:-}" "$connections"
fi
