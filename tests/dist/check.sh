#!/usr/bin/env bash
# Tries each package in dist/ as a newcomer would, on a machine with nothing installed:
#  - Linux: in a Debian 12 minbase root (no compiler, no make, no curl), the tarball unpacked
#    and its binary started from the example folder; the .deb installed with dpkg -i, the
#    server run from a copy of its example, and dpkg -r leaving no file behind;
#  - Windows: the zip unpacked into a folder whose path holds spaces and non-ASCII letters,
#    the exe started under Wine from the example folder, and its version resource read back;
#  - macOS (when dist/ holds it): both slices, only system libraries, arm64 signed.
# Every server runs in a network namespace of its own and is fetched from the host's curl in
# that namespace. The root is made once with debootstrap (as root, about a minute) and kept in
# build-dist/fresh-root; each run works on a copy of it.
#
#   tests/dist/check.sh     (make dist-check builds the packages first)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
dist=$repo/dist
work=$repo/build-dist/check
mirror=${TALVORA_DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [[ $(id -u) -ne 0 ]]; then
  echo "dist-check: run as root (debootstrap, chroot and network namespaces need it)" >&2
  exit 1
fi
# Made while the network is still there; the checks then run without one.
cached=$repo/build-dist/fresh-root
if [[ ! -f $cached/.talvora-minbase ]]; then
  echo "dist-check: making a Debian 12 minbase root in $cached (once)"
  rm -rf "$cached"
  mkdir -p "$repo/build-dist"
  debootstrap --variant=minbase bookworm "$cached" "$mirror" >"$repo/build-dist/debootstrap.log"
  touch "$cached/.talvora-minbase"
fi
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

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then
    echo "  ok   $1: $3"
  else
    echo "  FAIL $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}

# The status and content type of one fetch from the server on 8181.
fetch() { curl -s -o /dev/null -w '%{http_code} %{content_type}' "http://localhost:8181$1" || true; }
# Waits for the server started as PID $1 to answer, or for it to end.
wait_for_server() {
  for _ in $(seq 300); do
    curl -s -o /dev/null localhost:8181/ && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
fetch_example() {  # fetch_example PID LABEL
  if ! wait_for_server "$1"; then
    check "$2 starts and answers" "answering" "not answering"
    return
  fi
  check "$2 /" "200 text/html; charset=utf-8" "$(fetch /)"
  check "$2 /Talvora.wasm" "200 application/wasm" "$(fetch /Talvora.wasm)"
  check "$2 /Talvora.js" "200 text/javascript; charset=utf-8" "$(fetch /Talvora.js)"
}

rm -rf "$work"
mkdir -p "$work"

# --- Linux, in a fresh Debian 12 root -------------------------------------------------------
root=$work/root
cp -a "$cached" "$root"
in_root() { chroot "$root" /bin/sh -c "$1"; }
# Every file of the root but the package manager's own records, which dpkg -r keeps on purpose.
root_files() {
  in_root 'find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /var/lib/dpkg \
             -o -path /var/log -o -path /var/cache -o -path /tmp \) -prune -o -print' | sort
}
for tool in gcc g++ make curl cmake; do
  check "the root has no $tool" "absent" "$(in_root "command -v $tool >/dev/null && echo present || echo absent")"
done

echo "Linux tarball, $(basename "$linux_tgz"):"
cp "$linux_tgz" "$root/root/"
in_root "cd /root && tar xzf $(basename "$linux_tgz")"
chroot "$root" /bin/sh -c \
  "cd /root/talvora-server-$version-linux-x86_64/example && exec ../talvora-server" \
  >"$work/linux-tarball.log" 2>&1 &
server=$!
fetch_example $server "tarball"
stop $server
check "start-up line" "Starting Talvora game server on http://localhost:8181" \
  "$(head -1 "$work/linux-tarball.log")"

echo "Debian package, $(basename "$deb"):"
cp "$deb" "$root/root/"
root_files >"$work/files-before"
in_root "dpkg -i /root/$(basename "$deb")" >"$work/dpkg-install.log" 2>&1 || true
check "dpkg -i" "install ok installed" \
  "$(in_root 'dpkg-query -W -f="\${Status}" talvora-server' 2>&1)"
check "on PATH" "/usr/bin/talvora-server" "$(in_root 'command -v talvora-server')"
in_root 'mkdir -p /root/mygame && cp -r /usr/share/doc/talvora-server/example/. /root/mygame/'
chroot "$root" /bin/sh -c "cd /root/mygame && exec talvora-server" >"$work/deb.log" 2>&1 &
server=$!
fetch_example $server "installed"
stop $server
in_root 'rm -rf /root/mygame'
in_root 'dpkg -r talvora-server' >"$work/dpkg-remove.log" 2>&1 || true
check "dpkg -r" "not-installed" \
  "$(in_root 'dpkg-query -W -f="\${db:Status-Status}" talvora-server 2>/dev/null || echo not-installed')"
root_files >"$work/files-after"
check "files left or removed by install and remove" "" \
  "$(diff "$work/files-before" "$work/files-after" | grep '^[<>]' | tr '\n' ' ')"
rm -rf "$root"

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
