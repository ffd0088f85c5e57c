#!/usr/bin/env bash
# Tries each package in dist/ as a newcomer would, on a machine with nothing installed:
#  - Linux x86-64: the tarball's binary is static (no loader, no shared library); in minbase
#    roots of Debian 11, 12 and 13 (no compiler, no make, no curl, each its own C library)
#    the tarball is unpacked and its binary started from the example folder, and the .deb is
#    installed with dpkg -i, the server run from a copy of its example, and dpkg -r leaves no
#    file behind; then the binary alone with the example in an otherwise empty root (no C
#    library, no loader, no shell), once as is and once with the calls newer kernels added
#    answered ENOSYS (tests/dist/older_kernel.cpp);
#  - Windows: the zip unpacked into a folder whose path holds spaces and non-ASCII letters,
#    the exe started under Wine from the example folder, and its version resource read back;
#  - macOS (when dist/ holds it): both slices, only system libraries, arm64 signed.
# Every server runs in a network namespace of its own and is fetched from the host's curl in
# that namespace. Each Debian root is made once with debootstrap (as root, about half a minute
# to a few minutes each) and kept in build-dist/roots/SUITE; each run works on copies of them.
#
#   tests/dist/check.sh     (make dist-check builds the packages first)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
dist=$repo/dist
work=$repo/build-dist/check
mirror=${TALVORA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
roots=$repo/build-dist/roots
# Debian 11, 12 and 13: glibc 2.31, 2.36 and 2.41.
suites=(bullseye bookworm trixie)

if [[ $(id -u) -ne 0 ]]; then
  echo "dist-check: run as root (debootstrap, chroot and network namespaces need it)" >&2
  exit 1
fi
# Made while the network is still there; the checks then run without one.
for suite in "${suites[@]}"; do
  if [[ ! -f $roots/$suite/.talvora-minbase ]]; then
    echo "dist-check: making a Debian $suite minbase root in $roots/$suite (once)"
    rm -rf "${roots:?}/$suite"
    mkdir -p "$roots"
    debootstrap --variant=minbase "$suite" "$roots/$suite" "$mirror" \
      >"$repo/build-dist/debootstrap-$suite.log"
    touch "$roots/$suite/.talvora-minbase"
  fi
done
if [[ ${TALVORA_OWN_NETWORK:-} != 1 ]]; then
  TALVORA_OWN_NETWORK=1 exec unshare -n "$0" "$@"
fi
ip link set lo up

version=$(sed -n 's/^project(talvora VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
linux_tgz=$dist/talvora-server-$version-linux-x86_64.tar.gz
deb=$dist/talvora-server_${version}_amd64.deb
zip=$dist/talvora-server-$version-windows-x86_64.zip
macos_tgz=$dist/talvora-server-$version-macos-universal.tar.gz
for package in "$linux_tgz" "$deb" "$zip"; do
  [[ -f $package ]] || { echo "dist-check: $package is missing (make dist)" >&2; exit 1; }
done

# shellcheck source=checks.sh
source "$repo/tests/dist/checks.sh"

rm -rf "$work"
mkdir -p "$work"

# --- Linux -----------------------------------------------------------------------------------
# Each function takes the package it tries, so that another architecture's packages can go
# through the same checks where this machine can run them.

in_root() { chroot "$1" /bin/sh -c "$2"; }
# A copy of SUITE's cached root, never seen by a package, at $work/SUITE.
fresh_root() {
  rm -rf "${work:?}/$1"
  cp -a "$roots/$1" "$work/$1"
}
# Every file of ROOT but the package manager's own records, which dpkg -r keeps on purpose.
root_files() {
  in_root "$1" 'find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /var/lib/dpkg \
             -o -path /var/log -o -path /var/cache -o -path /tmp \) -prune -o -print' | sort
}

# static_binary TARBALL: the binary names no loader and needs no shared library.
static_binary() {
  local folder
  folder=$(basename "$1" .tar.gz)
  mkdir -p "$work/static"
  tar xzf "$1" -C "$work/static"
  local binary=$work/static/$folder/talvora-server
  check "$folder's binary is static" "no loader, no shared library" \
    "$( (readelf -lW "$binary" | grep -q 'program interpreter' && echo "names a loader") ||
      (readelf -dW "$binary" | grep -q NEEDED && echo "needs shared libraries") ||
      echo "no loader, no shared library")"
}

# tarball_in_root ROOT LABEL TARBALL: unpacked with the root's own tar, started from example/.
tarball_in_root() {
  local root=$1 label=$2 tgz=$3 folder
  folder=$(basename "$tgz" .tar.gz)
  cp "$tgz" "$root/root/"
  in_root "$root" "cd /root && tar xzf $folder.tar.gz"
  chroot "$root" /bin/sh -c "cd /root/$folder/example && exec ../talvora-server" \
    >"$work/$label.log" 2>&1 &
  local server=$!
  fetch_example $server "$label"
  stop $server
  check "$label start-up line" "Starting Talvora game server on http://localhost:8181" \
    "$(head -1 "$work/$label.log")"
  in_root "$root" "rm -rf /root/$folder /root/$folder.tar.gz"
}

# deb_in_root ROOT LABEL DEB: installed, run on PATH from a copy of its example, removed.
deb_in_root() {
  local root=$1 label=$2 deb=$3
  cp "$deb" "$root/root/"
  root_files "$root" >"$work/$label-files-before"
  in_root "$root" "dpkg -i /root/$(basename "$deb")" >"$work/$label-dpkg-install.log" 2>&1 || true
  check "$label dpkg -i" "install ok installed" \
    "$(in_root "$root" 'dpkg-query -W -f="\${Status}" talvora-server' 2>&1)"
  check "$label on PATH" "/usr/bin/talvora-server" "$(in_root "$root" 'command -v talvora-server')"
  in_root "$root" 'mkdir -p /root/mygame && cp -r /usr/share/doc/talvora-server/example/. /root/mygame/'
  chroot "$root" /bin/sh -c "cd /root/mygame && exec talvora-server" >"$work/$label.log" 2>&1 &
  local server=$!
  fetch_example $server "$label"
  stop $server
  in_root "$root" 'rm -rf /root/mygame'
  in_root "$root" 'dpkg -r talvora-server' >"$work/$label-dpkg-remove.log" 2>&1 || true
  check "$label dpkg -r" "not-installed" \
    "$(in_root "$root" 'dpkg-query -W -f="\${db:Status-Status}" talvora-server 2>/dev/null || echo not-installed')"
  root_files "$root" >"$work/$label-files-after"
  check "$label: files left or removed by install and remove" "" \
    "$(diff "$work/$label-files-before" "$work/$label-files-after" | grep '^[<>]' | tr '\n' ' ')"
  rm -f "$root/root/$(basename "$deb")"
}

# debian_roots TARBALL DEB: both packages in a fresh root of each suite.
debian_roots() {
  local tgz=$1 deb=$2 suite root
  for suite in "${suites[@]}"; do
    root=$work/$suite
    echo "Debian $suite root ($(in_root "$roots/$suite" 'getconf GNU_LIBC_VERSION')):"
    fresh_root "$suite"
    for tool in gcc g++ make curl cmake; do
      check "the root has no $tool" "absent" \
        "$(in_root "$root" "command -v $tool >/dev/null && echo present || echo absent")"
    done
    tarball_in_root "$root" "$suite-tarball" "$tgz"
    deb_in_root "$root" "$suite-deb" "$deb"
    rm -rf "$root"
  done
}

# empty_root LABEL TARBALL RANGES_STATUS [LAUNCHER...]: a root holding only the binary and
# the example's templates, the binary exec'd straight from chroot (which starts it in the
# root's top folder), with no shell, C library or loader to lean on; /etc/mime.types is
# missing too, so the built-in content types answer. A request for two ranges must get
# RANGES_STATUS. LAUNCHER runs chroot, for a filter that outlives exec.
empty_root() {
  local label=$1 tgz=$2 ranges_status=$3 folder
  shift 3
  folder=$(basename "$tgz" .tar.gz)
  local root=$work/$label
  rm -rf "$root" "$work/unpacked"
  mkdir -p "$root" "$work/unpacked"
  tar xzf "$tgz" -C "$work/unpacked"
  cp "$work/unpacked/$folder/talvora-server" "$root/"
  cp -r "$work/unpacked/$folder/example/templates" "$root/"
  check "$label holds only the binary and the example" "talvora-server templates" \
    "$(ls "$root" | xargs)"
  "$@" chroot "$root" /talvora-server >"$work/$label.log" 2>&1 &
  local server=$!
  fetch_example $server "$label"
  local ranges
  ranges=$(fetch /Talvora.pck "Range: bytes=0-9,100-109")
  check "$label two ranges" "$ranges_status" "${ranges%% *}"
  check "$label still serving" "200 application/wasm" "$(fetch /Talvora.wasm)"
  stop $server
  rm -rf "$root" "$work/unpacked"
}

echo "Linux x86-64 packages, $(basename "$linux_tgz") and $(basename "$deb"):"
static_binary "$linux_tgz"
debian_roots "$linux_tgz" "$deb"
echo "An empty root:"
empty_root empty-root "$linux_tgz" 206
# The calls that came after Linux 3.16 and that the binary makes fail as an older kernel's
# would: glibc starts its threads with clone, and a request for several ranges, whose
# boundary needs getrandom, is answered 500; everything else is served.
echo "An empty root, on an older kernel's calls:"
c++ -std=c++20 -O2 -o "$work/older_kernel" "$repo/tests/dist/older_kernel.cpp"
empty_root older-kernel "$linux_tgz" 500 "$work/older_kernel"

# --- Windows, under Wine ---------------------------------------------------------------------
echo "Windows zip, $(basename "$zip"):"
wineserver=/usr/lib/wine/wineserver64
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
wine64=$(dirname "$wineserver")/wine64
export WINEPREFIX=$repo/build-dist/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$WINEPREFIX"
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -p >"$work/wineserver.log" 2>&1
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wine64" cmd.exe /c exit >>"$work/wineserver.log" 2>&1
folder="$work/Mes Jeux/Spiele für Ünïcödé"
mkdir -p "$folder"
(cd "$folder" && cmake -E tar xf "$zip")
unpacked=$folder/talvora-server-$version-windows-x86_64
(cd "$unpacked/example" && exec "$wine64" ../talvora-server.exe </dev/null) \
  >"$work/windows.log" 2>&1 &
server=$!
fetch_example $server "exe"
stop $server
check "README ends its lines in CR LF" "CRLF" \
  "$(head -1 "$unpacked/README.txt" | od -An -c | grep -q '\\r' && echo CRLF || echo LF)"
resource=$(python3 "$repo/tests/dist/version_resource.py" "$unpacked/talvora-server.exe" || true)
check "ProductName" "talvora-server" "$(sed -n 's/^ProductName=//p' <<<"$resource")"
check "ProductVersion" "$version" "$(sed -n 's/^ProductVersion=//p' <<<"$resource")"
check "FileDescription" "Local web server for playing a game's browser build" \
  "$(sed -n 's/^FileDescription=//p' <<<"$resource")"

# --- macOS, from the outside ------------------------------------------------------------------
if [[ -f $macos_tgz ]]; then
  echo "macOS tarball, $(basename "$macos_tgz"):"
  mkdir -p "$work/macos"
  tar xzf "$macos_tgz" -C "$work/macos"
  binary=$work/macos/talvora-server-$version-macos-universal/talvora-server
  # The packaged binary gets the same checks as the one make macos built.
  check "universal binary as built" "passed" \
    "$(bash "$repo/tests/macos/check_binary.sh" "$binary" >"$work/macos.log" 2>&1 && echo passed ||
      tail -n 3 "$work/macos.log" | xargs)"
else
  echo "macOS tarball: not in dist/ (make macos, then make dist), not checked"
fi

if ((failures)); then
  echo "dist-check: $failures check(s) failed (logs in $work)"
  exit 1
fi
echo "dist-check: every package passed"
