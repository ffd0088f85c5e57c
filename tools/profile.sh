#!/usr/bin/env bash
# Records the profile that a release build of the server is optimised from, and configures
# BUILD to use it: builds the server in BUILD instrumented, serves a copy of the example build
# (examples/demo) with it, and asks it for what a browser and the benchmarks ask, one request
# after another over one keep-alive connection; the profile goes to BUILD/profile, and BUILD is
# configured again to build from it (the next build there rebuilds everything). It is recorded
# in the folder that uses it because a function defined in a header is matched to its profile
# by the header's path, and the layers' headers are reached through the build folder. The
# requests come in a fixed order, to a server on one CPU with the same addresses every time
# (no address randomisation), so one tree records the same profile and the packages stay
# reproducible. With FLOOR=1 (and -DTALVORA_BENCH=ON) the benchmarks' floor server is trained
# the same way, so that both are measured as built alike.
#
#   tools/profile.sh [BUILD] [CMAKE_OPTION...]
#
# BUILD (build-profile by default) is a folder for the profiled build alone: its cache keeps
# link-time optimisation and the profile, which a changed source no longer matches. A folder
# configured by anything else, or one of make's (build/, where one develops, build-asan/ and
# the others the tests build in), is refused.
#
# The server's port is its constant 8181, so the server runs in a network namespace of its
# own (unshare); needs setarch, taskset and curl.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: tools/profile.sh [BUILD] [CMAKE_OPTION...]; BUILD (build-profile by default)"
usage+=" is a folder for the profiled build alone"
build=$repo/build-profile
if [[ $# -ge 1 && $1 != -* ]]; then
  build=$(realpath -m "$1")
  shift
fi
# make's own folders: build/ is where one develops, the others build the tests.
for own in build build-asan build-tsan build-windows build-kqueue build-macos; do
  [[ $build != "$repo/$own" ]] || { echo "profile: $own/ is make's; $usage" >&2; exit 2; }
done
# A cache that never held a profile setting is a folder of someone's own.
if [[ -f $build/CMakeCache.txt ]] &&
  ! grep -q '^TALVORA_PROFILE_\(GENERATE\|USE\):PATH=.' "$build/CMakeCache.txt"; then
  echo "profile: $build is a build folder of its own, not a profiled one; $usage" >&2
  exit 2
fi
data="$build/profile"
jobs=${JOBS:-$(nproc)}
for tool in unshare setarch taskset curl; do
  command -v "$tool" >/dev/null || { echo "profile: $tool is missing" >&2; exit 1; }
done

targets=(talvora-server)
[[ ${FLOOR:-0} == 1 ]] && targets+=(talvora_floor_server)
mkdir -p "$build"
rm -rf "$data"
mkdir -p "$data"
log="$build/profile.log"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORA_TESTS=OFF \
  -DTALVORA_PROFILE_USE= -DTALVORA_PROFILE_GENERATE="$data" "$@" >"$log" 2>&1 ||
  { echo "profile: configure failed; see $log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >>"$log" 2>&1 ||
  { echo "profile: build failed; see $log" >&2; exit 1; }

# What is asked, each as often: the rows of the benchmarks (a small script, a 1 KiB range of
# the data pack, the page) and the rest of a page load, a revalidation, a range past the part
# a sniff reads, a missing file and the unrendered page.
requests="$build/profile-requests.curl"
{
  separator=""
  for _ in $(seq 150); do
    for ask in "/Talvora.js" "/Talvora.pck|Range: bytes=1000-2023" "/" "/Talvora.pck" \
      "/Talvora.png" "/Talvora.icon.png" "/Talvora.audio.worklet.js" \
      "/Talvora.js|If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT" \
      "/Talvora.pck|Range: bytes=40000-60000" "/Talvora.missing" "/templates/Talvora.html"; do
      IFS='|' read -r path header <<<"$ask"
      printf '%s' "$separator"
      separator=$'next\n'
      echo "url = \"http://127.0.0.1:PORT$path\""
      [[ -n $header ]] && echo "header = \"$header\""
      echo 'output = "/dev/null"'
    done
  done
} >"$requests"

# The example's files, all modified in the same second whatever the checkout gave them: the
# server formats a Last-Modified again whenever it changes from one answer to the next.
site="$build/profile-site"
rm -rf "$site"
mkdir -p "$site"
cp -r "$repo/examples/demo/templates" "$site/templates"
touch -d @946684800 "$site/templates"/*

# PORT SERVER_COMMAND...: serves the site on PORT, answers every request, then stops on
# SIGTERM, which is when the profile is written. No connection but curl's reaches the server:
# it is asked only once it listens, and stopped only once it has closed curl's connection, as
# the namespace's socket table shows; a probe, or a stop while an event is still on its way,
# would change how the loop's waits fall from one recording to the next. Curl connects while
# the server is stopped, which is resumed only once the first request waits in the kernel: the
# server then finds the connection and its request together, where a server that took the
# connection first would see it twice (ready to write, then to read), and which of the two
# happened would depend on who ran faster. The one wait left is for the clock: the answers'
# Date is formatted again each second, so the requests start just after a second turns and
# take a fraction of one.
train() {
  local port=$1
  shift
  unshare -rn bash -s "$port" "$requests" "$site" "$@" <<'TRAIN'
set -eu
port=$1 requests=$2 site=$3
shift 3
ip link set lo up 2>/dev/null || true
cd "$site"
# How many of the namespace's TCP sockets on local port $port are in one of the states given
# (as /proc/net/tcp writes them: 0A listening, 01 established, 08 waiting for our close).
sockets() {
  awk -v port="$(printf ':%04X' "$port")" -v states=" $* " \
    'FNR > 1 && substr($2, length($2) - 4) == port && index(states, " " $4 " ") { n++ }
     END { print n + 0 }' /proc/net/tcp /proc/net/tcp6
}
# Of those established, how many have bytes waiting to be read (the rx_queue after the colon).
queued() {
  awk -v port="$(printf ':%04X' "$port")" \
    'FNR > 1 && substr($2, length($2) - 4) == port && $4 == "01" && $5 !~ /:0+$/ { n++ }
     END { print n + 0 }' /proc/net/tcp /proc/net/tcp6
}
# Polls the socket table, for at most ten seconds, until `sockets STATE...` is above zero
# (await listening 0A) or zero (await none 01 08).
await() {
  local want=$1
  shift
  for _ in $(seq 1000); do
    local n
    n=$(sockets "$@")
    case $want in
      listening) ((n > 0)) && return 0 ;;
      none) ((n == 0)) && return 0 ;;
    esac
    sleep 0.01
  done
  echo "profile: the server's sockets on $port never came to $want" >&2
  return 1
}
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
setarch "$(uname -m)" -R taskset -c "$cpu" "$@" >/dev/null 2>&1 &
server=$!
trap 'kill -CONT "$server" 2>/dev/null || true; kill "$server" 2>/dev/null || true' EXIT
# CLIENT...: runs the client with its first request queued before the server resumes.
with_request_queued() {
  kill -STOP "$server"
  "$@" &
  local client=$!
  for _ in $(seq 2000); do
    (($(queued) > 0)) && break
    sleep 0.005
  done
  kill -CONT "$server"
  wait "$client"
}
sed "s/PORT/$port/" "$requests" >"$requests.$port"
await listening 0A
nanoseconds=$(date +%N)
sleep "0.$(printf '%09d' $((1000000000 - 10#$nanoseconds - 1)))"
with_request_queued curl -s --config "$requests.$port"
await none 01 08
kill -TERM "$server"
wait "$server"
TRAIN
}
train 8181 "$build/talvora-server" ||
  { echo "profile: the instrumented server did not finish" >&2; exit 1; }
if [[ ${FLOOR:-0} == 1 ]]; then
  train 8183 "$build/bench/talvora_floor_server" --threads 1 8183 templates ||
    { echo "profile: the instrumented floor server did not finish" >&2; exit 1; }
fi
count=$(find "$data" -name '*.gcda' | wc -l)
((count > 0)) || { echo "profile: no profile was written" >&2; exit 1; }
cmake -S "$repo" -B "$build" -DTALVORA_PROFILE_GENERATE= -DTALVORA_PROFILE_USE="$data" \
  >>"$log" 2>&1 || { echo "profile: configure failed; see $log" >&2; exit 1; }
echo "profile: $count files in $data; $build now builds from them"
