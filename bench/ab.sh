#!/usr/bin/env bash
# Two builds of talvora-server against each other on one CPU: each runs on CPU 0 in a network
# namespace of its own (both listen on the server's constant port), driven by its own wrk, one
# on CPUs 2-3 and one on 4-5, for 8 s at a time. Sharing the CPU, their throughputs divide it
# in the ratio of their CPU cost per answer. A round is two runs with the wrks swapped, and
# its figure the geometric mean of B's throughput over A's in both, which cancels the side a
# build ran on (about 1.5% here). Prints each round, then the rounds' median and mean.
#
#   bash bench/ab.sh SERVER_A SERVER_B [ROUNDS [PATH [RANGE]]]
#        default 6 rounds of the 1 KiB range of the pack; RANGE "" for none
#
# Uses build-bench's fixture (made by `make bench`); needs unshare, taskset, wrk and curl.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
dir="$repo/build-bench/bench-run"
[[ $# -ge 2 ]] || { echo "usage: bench/ab.sh SERVER_A SERVER_B [ROUNDS [PATH [RANGE]]]" >&2; exit 1; }
server_a=$(realpath "$1")
server_b=$(realpath "$2")
rounds=${3:-6}
path=${4:-/Talvora.pck}
range=${5-bytes=1000-2023}
[[ -d $dir/templates ]] || { echo "ab: run make bench first" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# SERVER WRK_CPUS OUT: one run, in a namespace of its own; wrk's report goes to OUT.
run() {
  local header=()
  [[ -n $range ]] && header=(-H "Range: $range")
  unshare -rn bash -s "$1" "$2" "$3" "$dir" "$path" "${header[@]}" <<'RUN'
set -eu
server=$1 cpus=$2 report=$3 dir=$4 path=$5
shift 5
ip link set lo up
cd "$dir"
taskset -c 0 "$server" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null http://127.0.0.1:8181/Talvora.js && break
  sleep 0.05
done
taskset -c "$cpus" wrk -t2 -c64 -d8s "$@" "http://127.0.0.1:8181$path" >"$report"
kill "$pid"
wait "$pid" 2>/dev/null || true
RUN
}

rate() {
  awk '/Requests\/sec/ {print $2}' "$1"
}

ratios=()
for round in $(seq "$rounds"); do
  run "$server_a" 2,3 "$out/a1" & run "$server_b" 4,5 "$out/b1" & wait
  run "$server_b" 2,3 "$out/b2" & run "$server_a" 4,5 "$out/a2" & wait
  ratio=$(awk -v a1="$(rate "$out/a1")" -v b1="$(rate "$out/b1")" -v a2="$(rate "$out/a2")" \
    -v b2="$(rate "$out/b2")" 'BEGIN {printf "%.4f", sqrt((b1 / a1) * (b2 / a2))}')
  echo "round $round: B/A $ratio (A $(rate "$out/a1") and $(rate "$out/a2"), B $(rate "$out/b1") and $(rate "$out/b2") req/s)"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1; s += $1}
  END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
       printf "B/A over %d rounds: median %.4f, mean %.4f\n", NR, m, s / NR}'
