#!/usr/bin/env bash
# Installs what the example game build and the browser test need on a fresh Debian machine:
# wabt (wat2wasm builds the demo's module), chromium and node/npm (the test's browser and
# runner), and the test's pinned npm packages.
#
#   tools/browser-deps.sh          everything the browser test needs
#   tools/browser-deps.sh --demo   only what building and running the example needs
#
# As root it installs with apt-get; otherwise it prints the command it needs and fails,
# since a half-provisioned machine would only fail later with a less helpful message.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
browser_dir=$repo/tests/browser

mode=all
case "${1:-}" in
  "") ;;
  --demo) mode=demo ;;
  *)
    echo "usage: $0 [--demo]" >&2
    exit 2
    ;;
esac

have() { command -v "$1" >/dev/null 2>&1; }

missing=()
have wat2wasm || missing+=(wabt)
if [[ $mode == all ]]; then
  if [[ -z ${CHROMIUM:-} ]] && ! have chromium && ! have chromium-browser; then
    missing+=(chromium)
  fi
  have node || missing+=(nodejs)
  # A node from elsewhere may bring its own npm; Debian's npm would clash with it.
  have npm || missing+=(npm)
fi

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "browser-deps: missing Debian packages: ${missing[*]}" >&2
    echo "browser-deps: run as root:" >&2
    echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y" \
      "--no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

[[ $mode == demo ]] && exit 0

node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 18)); then
  echo "browser-deps: node $(node --version) is too old for the browser test; it needs 18 or later" >&2
  exit 1
fi

# npm keeps its own copy of the lock file in node_modules after an install; when that copy
# is newer than the committed lock file, the tree already matches and no network is needed.
installed_lock=$browser_dir/node_modules/.package-lock.json
if [[ -f $installed_lock && $installed_lock -nt $browser_dir/package-lock.json &&
  $installed_lock -nt $browser_dir/package.json ]]; then
  exit 0
fi
(cd "$browser_dir" && npm ci --no-audit --no-fund --prefer-offline)
