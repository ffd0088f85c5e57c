#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan+UBSan) straight from src/ and runs each
# for FUZZ_SECONDS (default 300) over its checked-in corpus and dictionary.
#
#   bash fuzz/run.sh [--ci] [--regress] [TARGET...]
#     --ci        60 s per target unless FUZZ_SECONDS says otherwise
#     --regress   only replay the checked-in corpus, no fuzzing
#     TARGET      request_head, chunked, router, range, sniff, connection, template
#                 (default: all)
#
# Exits non-zero when any target finds a crash, hang, leak or sanitizer report; the input is
# kept in build-fuzz/artifacts/TARGET/. Copy it to fuzz/corpus/TARGET/regress-NAME once fixed.
# New inputs go to build-fuzz/corpus/TARGET, never into the repository.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD_DIR:-$repo/build-fuzz}
cxx=${FUZZ_CXX:-clang++}
seconds=${FUZZ_SECONDS:-}
regress=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --ci) seconds=${seconds:-60} ;;
    --regress) regress=1 ;;
    -*) echo "usage: $0 [--ci] [--regress] [TARGET...]" >&2; exit 2 ;;
    *) targets+=("$arg") ;;
  esac
done
seconds=${seconds:-300}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found; run tools/deps.sh --fuzz (clang and libclang-rt-14-dev)" >&2
  exit 1
fi

shopt -s nullglob
# The folders' sources in a Linux build, picked by the build's own rule
# (cmake/system_sources.cmake), one a line.
linux_sources() {
  local folders
  folders=$(IFS=';'; echo "$*")
  cmake -DSYSTEM=Linux "-DFOLDERS=$folders" -P "$repo/cmake/system_sources.cmake" | grep .
}
mapfile -t tmpl_sources < <(linux_sources "$repo"/src/tmpl)
all_targets=(request_head chunked router range sniff connection)
# The template engine's target joins once the engine has sources to link.
[[ -f $repo/fuzz/template_fuzz.cpp ]] && ((${#tmpl_sources[@]})) && all_targets+=(template)
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ -f $repo/fuzz/${t}_fuzz.cpp ]] || { echo "fuzz: no target named $t" >&2; exit 2; }
done

sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# tests/ for the plain-C++ helpers the fuzzers share with the tests (support/route_list.h).
common=(-std=c++20 -O1 -g -I"$repo/src" -I"$repo/fuzz" -I"$repo/tests" "${sanitize[@]}")
parallel=$(nproc)
((parallel > 8)) && parallel=8

# An object is rebuilt when it is missing or older than its source or any header it includes.
stale() {
  local obj=$1 dep
  [[ -f $obj && -f $obj.d ]] || return 0
  for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$obj.d"); do
    [[ ! -e $dep || $dep -nt $obj ]] && return 0  # a moved or deleted source too
  done
  return 1
}

# Compiles in the background, at most $parallel at once; the caller waits.
compile() {
  local src=$1 obj=$2; shift 2
  rm -f "$obj"
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  "$cxx" "${common[@]}" "$@" -c "$src" -o "$obj" -MMD -MF "$obj.d" &
}

# One archive per library, so that a target links only the objects it uses.
build_library() {
  local name=$1; shift
  local dir=$out/obj/$name src obj objs=() rebuilt=0
  mkdir -p "$dir"
  for src in "$@"; do
    obj=$dir/$(basename "$src" .cpp).o
    objs+=("$obj")
    if stale "$obj"; then
      # The g++ build holds these sources to -Werror; clang's extra warnings are only shown.
      compile "$src" "$obj" -fsanitize=fuzzer-no-link -Wall -Wextra
      rebuilt=1
    fi
  done
  wait
  for obj in "${objs[@]}"; do
    [[ -f $obj ]] || { echo "fuzz: ${obj##*/} did not compile" >&2; exit 1; }
  done
  if ((rebuilt)) || [[ ! -f $out/lib$name.a ]]; then
    rm -f "$out/lib$name.a"
    ar rcs "$out/lib$name.a" "${objs[@]}"
  fi
}

build_target() {
  local t=$1 obj=$out/obj/fuzz/$1_fuzz.o bin=$out/$1_fuzz
  mkdir -p "$out/obj/fuzz"
  if stale "$obj"; then
    compile "$repo/fuzz/${t}_fuzz.cpp" "$obj" -fsanitize=fuzzer-no-link -Wall -Wextra -Werror
    wait
    [[ -f $obj ]] || { echo "fuzz: ${t}_fuzz.cpp did not compile" >&2; exit 1; }
  fi
  local libs=("$out/libtalvora_http.a")
  [[ $t == template ]] && libs=("$out/libtalvora_tmpl.a")
  "$cxx" "${common[@]}" -fsanitize=fuzzer "$obj" "${libs[@]}" -lboost_context -pthread -o "$bin"
}

# Replays the seeds, then fuzzes for the time given; the log is kept beside the binary.
run_target() {
  local t=$1 work=$out/corpus/$1 artifacts=$out/artifacts/$1/ log=$out/$1.log
  local seeds=$repo/fuzz/corpus/$t options=()
  mkdir -p "$work" "$artifacts" "$seeds"
  options=(-artifact_prefix="$artifacts" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2048
           -print_final_stats=1)
  [[ -f $repo/fuzz/$t.dict ]] && options+=(-dict="$repo/fuzz/$t.dict")
  # The connection target waits 10 s for each answer itself, so libFuzzer's limit is longer.
  [[ $t == connection ]] && options+=(-timeout=30)
  if ((regress)); then
    "$out/${t}_fuzz" "${options[@]}" -runs=0 "$seeds" >"$log" 2>&1
  else
    "$out/${t}_fuzz" "${options[@]}" -max_total_time="$seconds" "$work" "$seeds" >"$log" 2>&1
  fi
}

# The event layer's readiness backend on Linux is epoll.
mapfile -t http_sources < <(linux_sources "$repo"/src/files "$repo"/src/http "$repo"/src/net;
  echo "$repo"/src/net/poller/epoll.cpp)
build_library talvora_http "${http_sources[@]}"
[[ " ${targets[*]} " == *" template "* ]] && build_library talvora_tmpl "${tmpl_sources[@]}"
for t in "${targets[@]}"; do build_target "$t"; done

if ((regress)); then
  echo "fuzz: replaying the corpus of ${targets[*]}"
else
  echo "fuzz: running ${targets[*]} for ${seconds}s each"
fi
pids=()
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_target "$t" &
  pids+=($!)
done

passed=0
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    echo "fuzz: $t ok ($(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$out/$t.log" |
      grep -Eo '[0-9]+$' || echo 0) runs)"
  else
    failed=$((failed + 1))
    echo "fuzz: $t FAILED; log $out/$t.log, inputs in $out/artifacts/$t/" >&2
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written|timeout' "$out/$t.log" |
      head -20 | sed 's/^/  /' >&2
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
