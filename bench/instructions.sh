#!/usr/bin/env bash
# Instructions per answer and the code an answer runs through, ours against the floor, on the
# rows the floor is measured on. Counts in user space under callgrind, which gives the same
# figures whatever else the machine runs, where throughput moves by a tenth between runs:
# each server runs warm under 16 keep-alive connections, and only the 5 s after a 2 s warm-up
# are counted. See bench/hot_code.py for what "lines" means.
#
#   bash bench/instructions.sh [FUNCTIONS]   FUNCTIONS: also list that many of ours by lines
#
# INSTRUCTIONS_SERVER names a talvora-server to count instead of build-bench's. Uses build-bench
# (made by `make bench`) and its fixture, and port 8181, so run it under unshare -n.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench"
dir="$build/bench-run"
server=${INSTRUCTIONS_SERVER:-$build/talvora-server}
floor="$build/bench/talvora_floor_server"
listed=${1:-0}
[[ -x $server && -x $floor && -d $dir/templates ]] ||
  { echo "instructions: run make bench first" >&2; exit 1; }
for tool in valgrind callgrind_control wrk python3; do
  command -v "$tool" >/dev/null || { echo "instructions: $tool is missing" >&2; exit 1; }
done

out=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$out"' EXIT

# NAME PORT PATH RANGE FUNCTIONS COMMAND...: one profile, then its figures.
count() {
  local name=$1 port=$2 path=$3 range=$4 functions=$5 pid headers=()
  shift 5
  [[ -n $range ]] && headers=(-H "Range: $range")
  (cd "$dir" && exec taskset -c 0 valgrind --tool=callgrind --dump-instr=yes --instr-atstart=no \
    --callgrind-out-file="$out/$name.%p" "$@" >/dev/null 2>&1) &
  pid=$!
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$port/Talvora.js" && break
    sleep 0.1
  done
  taskset -c 2,3 wrk -t2 -c16 -d2s "${headers[@]}" "http://127.0.0.1:$port$path" >/dev/null
  callgrind_control -i on "$pid" >/dev/null 2>&1
  taskset -c 2,3 wrk -t2 -c16 -d5s "${headers[@]}" "http://127.0.0.1:$port$path" >"$out/wrk"
  callgrind_control -i off "$pid" >/dev/null 2>&1
  callgrind_control -d "$pid" >/dev/null 2>&1
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  local answers profile
  answers=$(awk '/requests in/ {print $1}' "$out/wrk")
  profile=$(ls -S "$out/$name".* | head -1)
  echo "$name: $(python3 "$repo/bench/hot_code.py" "$profile" "$answers" "$functions")"
  rm -f "$out/$name".*
}

for row in "Talvora.js|/Talvora.js|" "1 KiB range of the pack|/Talvora.pck|bytes=1000-2023"; do
  IFS='|' read -r title path range <<<"$row"
  echo "== $title"
  count ours 8181 "$path" "$range" "$listed" "$server"
  count floor 8183 "$path" "$range" 0 "$floor" --threads 1 8183 templates
done
