#!/usr/bin/env bash
# Checks the cross-built macOS server as far as a Linux machine can: one universal file with an
# x86_64 and an arm64 slice, each a Mach-O executable for macOS 11 or later that loads nothing
# but the system's libraries, and an arm64 slice whose ad hoc signature matches its contents
# page by page (macOS refuses to run unsigned arm64 code).
#
#   tests/macos/check_binary.sh build-macos/talvora-server
set -uo pipefail
binary=${1:?usage: $0 BINARY}
objdump=llvm-objdump-14
lipo=llvm-lipo-14
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@" >"$scratch/out" 2>&1; then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    sed 's/^/     /' "$scratch/out"
    failed=$((failed + 1))
  fi
}

both_slices() {
  local archs
  archs=$("$lipo" -archs "$binary") || return 1
  [[ " $archs " == *" x86_64 "* && " $archs " == *" arm64 "* && $(wc -w <<<"$archs") -eq 2 ]] ||
    { echo "slices: $archs"; return 1; }
}

# A 64-bit executable for macOS 11 or later.
macos_executable() {
  local arch=$1 header
  header=$("$objdump" --macho --private-headers --arch="$arch" "$binary") || return 1
  grep -Eq "^ *MH_MAGIC_64 +[A-Z0-9_]+ +[A-Z0-9_]+ +0x[0-9a-f]+ +EXECUTE " <<<"$header" ||
    { echo "not a Mach-O executable:"; head -3 <<<"$header"; return 1; }
  awk '/cmd LC_BUILD_VERSION/ { build = 1 } build && $1 == "platform" { platform = $2 }
       build && $1 == "minos" { minos = $2; exit }
       END { split(minos, v, "."); if (platform != "macos" || v[1] + 0 < 11) exit 1 }' \
    <<<"$header" || { echo "no LC_BUILD_VERSION for macOS 11 or later"; return 1; }
}

# Every library it loads is the system's own, which every Mac has.
system_libraries_only() {
  local arch=$1 libraries
  libraries=$("$objdump" --macho --dylibs-used --arch="$arch" "$binary" | tail -n +2 |
    awk '{ print $1 }') || return 1
  [[ -n $libraries ]] || { echo "no libraries at all"; return 1; }
  local library others=0
  for library in $libraries; do
    case $library in
      /usr/lib/*.dylib | /System/Library/*) ;;
      *) echo "not a system library: $library"; others=1 ;;
    esac
  done
  return $others
}

# Big-endian 32-bit integer at byte `at` of file $1.
be32() { od -An -tu4 --endian=big -j "$2" -N4 "$1" | tr -d ' '; }
be8() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }

# The embedded signature: a SuperBlob holding a CodeDirectory whose hash of each page of the
# slice, up to the signature, is the SHA-256 of that page.
arm64_signed() {
  local slice=$scratch/arm64
  "$lipo" -thin arm64 -output "$slice" "$binary" || return 1
  local command
  command=$("$objdump" --macho --private-headers "$slice" | grep -A3 'cmd LC_CODE_SIGNATURE') ||
    { echo "no LC_CODE_SIGNATURE"; return 1; }
  local dataoff
  dataoff=$(awk '$1 == "dataoff" { print $2 }' <<<"$command")
  [[ $(be32 "$slice" "$dataoff") -eq $((0xfade0cc0)) ]] || { echo "no embedded signature"; return 1; }
  local count i directory=""
  count=$(be32 "$slice" $((dataoff + 8)))
  for ((i = 0; i < count; i++)); do
    if [[ $(be32 "$slice" $((dataoff + 12 + 8 * i))) -eq 0 ]]; then
      directory=$((dataoff + $(be32 "$slice" $((dataoff + 16 + 8 * i)))))
    fi
  done
  [[ -n $directory && $(be32 "$slice" "$directory") -eq $((0xfade0c02)) ]] ||
    { echo "no code directory"; return 1; }
  local flags hash_offset code_slots code_limit hash_size hash_type page_shift
  flags=$(be32 "$slice" $((directory + 12)))
  hash_offset=$(be32 "$slice" $((directory + 16)))
  code_slots=$(be32 "$slice" $((directory + 28)))
  code_limit=$(be32 "$slice" $((directory + 32)))
  hash_size=$(be8 "$slice" $((directory + 36)))
  hash_type=$(be8 "$slice" $((directory + 37)))
  page_shift=$(be8 "$slice" $((directory + 39)))
  ((flags & 0x2)) || { echo "not signed ad hoc (flags $flags)"; return 1; }
  [[ $hash_size -eq 32 && $hash_type -eq 2 ]] || { echo "not SHA-256 ($hash_type)"; return 1; }
  [[ $code_limit -eq $dataoff ]] || { echo "signs $code_limit bytes, not up to $dataoff"; return 1; }
  local page=$((1 << page_shift))
  [[ $code_slots -eq $(((code_limit + page - 1) / page)) ]] || { echo "$code_slots pages"; return 1; }
  # Each page's hash, then each stored hash, compared as two lists.
  head -c "$code_limit" "$slice" >"$scratch/code"
  split -b "$page" -a 6 -d "$scratch/code" "$scratch/page."
  sha256sum "$scratch"/page.* | awk '{ print $1 }' >"$scratch/computed"
  od -An -v -tx1 -j $((directory + hash_offset)) -N $((code_slots * 32)) "$slice" | tr -d ' \n' |
    fold -w 64 >"$scratch/stored"
  echo >>"$scratch/stored"
  diff -q "$scratch/computed" "$scratch/stored" >/dev/null ||
    { echo "page hashes do not match the contents"; return 1; }
}

check "one file with both slices, x86_64 and arm64" both_slices
for arch in x86_64 arm64; do
  check "$arch: a Mach-O executable for macOS 11 or later" macos_executable "$arch"
  check "$arch: loads only the system's libraries" system_libraries_only "$arch"
done
check "arm64: signed ad hoc, each page's hash matching" arm64_signed
echo "macOS binary checks: $passed passed, $failed failed"
((failed == 0))
