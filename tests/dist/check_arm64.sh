#!/usr/bin/env bash
# Tries the arm64 Linux packages in dist/ as far as an x86-64 machine can, under qemu's
# user-mode emulator:
#  - both binaries are arm64 ELF executables, static (no loader named, no shared library
#    needed), and the same file in the tarball and the .deb;
#  - the tarball unpacked into an empty root that holds only its folder and the emulator (no
#    C library, no loader, no shell), and its binary started there from the example folder;
#  - the .deb names arm64, depends on nothing, and holds the layout the x86-64 one holds.
# The server runs in a network namespace of its own and is fetched from the host's curl in it.
#
#   tests/dist/check_arm64.sh     (make dist-check builds the packages first)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
dist=$repo/dist
work=$repo/build-dist/check-arm64

if [[ $(id -u) -ne 0 ]]; then
  echo "dist-check: run as root (chroot and network namespaces need it)" >&2
  exit 1
fi
if [[ ${TALVORA_OWN_NETWORK:-} != 1 ]]; then
  TALVORA_OWN_NETWORK=1 exec unshare -n "$0" "$@"
fi
ip link set lo up

qemu=$(command -v qemu-aarch64-static || true)
[[ -n $qemu ]] || { echo "dist-check: no qemu-aarch64-static (tools/deps.sh --arm64)" >&2; exit 1; }
version=$(sed -n 's/^project(talvora VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
folder=talvora-server-$version-linux-arm64
tgz=$dist/$folder.tar.gz
deb=$dist/talvora-server_${version}_arm64.deb
for package in "$tgz" "$deb"; do
  [[ -f $package ]] || { echo "dist-check: $package is missing (make dist)" >&2; exit 1; }
done

# shellcheck source=checks.sh
source "$repo/tests/dist/checks.sh"
# What the binary is to the system that loads it: the machine, and what it asks of a loader.
elf_kind() {
  local machine interpreter needed
  machine=$(readelf -h "$1" | sed -n 's/^ *Machine: *//p')
  interpreter=$(readelf -l "$1" | grep -c 'Requesting program interpreter' || true)
  needed=$(readelf -d "$1" 2>/dev/null | grep -c '(NEEDED)' || true)
  echo "$machine, $interpreter loader, $needed shared libraries"
}
static_arm64="AArch64, 0 loader, 0 shared libraries"

rm -rf "$work"
mkdir -p "$work"

echo "arm64 Linux tarball, $(basename "$tgz"):"
root=$work/root
mkdir -p "$root"
tar xzf "$tgz" -C "$root"
binary=$root/$folder/talvora-server
check "binary" "$static_arm64" "$(elf_kind "$binary")"
cp "$qemu" "$root/qemu-aarch64"
check "the root holds only the package and the emulator" "qemu-aarch64 $folder" \
  "$(ls "$root" | xargs)"
# No shell in the root to change folder with: unshare changes root and folder itself.
unshare --root="$root" --wd="/$folder/example" /qemu-aarch64 "/$folder/talvora-server" \
  >"$work/tarball.log" 2>&1 &
server=$!
fetch_example "$server" "emulated" 600
stop "$server"
check "start-up line" "Starting Talvora game server on http://localhost:8181" \
  "$(head -1 "$work/tarball.log")"

echo "arm64 Debian package, $(basename "$deb"):"
check "Architecture" "arm64" "$(dpkg-deb -f "$deb" Architecture)"
check "Depends" "" "$(dpkg-deb -f "$deb" Depends)"
dpkg-deb -x "$deb" "$work/deb"
check "/usr/bin/talvora-server" "$static_arm64" "$(elf_kind "$work/deb/usr/bin/talvora-server")"
check "the same binary as the tarball's" "same" \
  "$(cmp -s "$binary" "$work/deb/usr/bin/talvora-server" && echo same || echo different)"
check "its example" "$(ls "$root/$folder/example/templates" | xargs)" \
  "$(ls "$work/deb/usr/share/doc/talvora-server/example/templates" | xargs)"

if ((failures)); then
  echo "dist-check: $failures arm64 check(s) failed (logs in $work)"
  exit 1
fi
echo "dist-check: the arm64 packages passed"
