#!/usr/bin/env bash
# Runs a command in a network namespace of its own with its loopback up, where the system
# allows one (as root), so that the server it starts on 8181 never meets another one on the
# machine (a benchmark's, a developer's `make run`); otherwise in the machine's network, where
# ctest's lock on the port keeps our own runs apart.
#
#   tests/browser/own_network.sh command [arguments...]
set -euo pipefail
if [[ ${TALVORA_OWN_NETWORK:-} != 1 ]] && unshare -n true 2>/dev/null; then
  TALVORA_OWN_NETWORK=1 exec unshare -n "$0" "$@"
fi
if [[ ${TALVORA_OWN_NETWORK:-} == 1 ]]; then ip link set lo up; fi
exec "$@"
