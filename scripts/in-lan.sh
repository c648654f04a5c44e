#!/usr/bin/env bash
# Runs a command on the lan side of the sandbox (see sandbox.sh): where the update-server
# fixture and the simulated devices live. Refuses to run outside a sandbox.
set -euo pipefail
if [ -z "${FWU_LAN_NETNS:-}" ] || [ "$(readlink /proc/self/ns/net)" != "${FWU_SANDBOX:-}" ]; then
    echo "in-lan.sh: not inside the sandbox (run it through scripts/sandbox.sh)" >&2
    exit 2
fi
exec nsenter --net="$FWU_LAN_NETNS" -- "$@"
